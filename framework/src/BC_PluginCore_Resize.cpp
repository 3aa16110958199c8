// libvips pulls in GLib headers, whose member names clash with Qt's keyword macros.
#include <vips/vips8>

#include "BC_ExportFolder.h"
#include "BC_Framework/BC_Framework.h"
#include "core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <mutex>

using vips::VImage;
using vips::VSource;

namespace {

constexpr int kJpegQuality = 90;

// A truncated file is refused rather than padded out with grey. (The thumbnail operation does
// not hand its own fail_on to the loader; the loader's option string does reach it.) Damage
// that the decoder itself recovers from, as every viewer does, is accepted.
constexpr const char* kLoadOptions = "fail_on=truncated";

// EXIF ISOSpeedRatings (tag 0x8827) as libvips names its field; newer libexif calls the same tag
// PhotographicSensitivity. The saver writes EXIF from these fields, so removing the field drops
// the tag.
constexpr const char* kIsoFields[] = {"exif-ifd2-ISOSpeedRatings",
                                      "exif-ifd2-PhotographicSensitivity"};

bool vipsReady() {
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // What one picture frees must serve the next. Left alone, glibc gives each libvips
        // worker thread a malloc arena of its own and, after the first large buffer is freed,
        // raises its thresholds so that large buffers stay in the heaps; the peak then grows
        // over the first pictures of an export. Two arenas and the default trim threshold,
        // held fixed, keep an export of forty pictures near the peak of one, at the same speed.
        mallopt(M_ARENA_MAX, 2);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
        ready = VIPS_INIT("BC_Framework") == 0;
        // Nothing of a picture may outlive its call, so no operation is kept for reuse.
        if (ready)
            vips_cache_set_max(0);
    });
    return ready;
}

struct BlobUnref {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

// The name the recipients see: the source's file name with its last extension replaced by "jpg".
QString jpegFileName(const QString& sourcePath) {
    QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + QStringLiteral(".jpg");
}

// Whole output pixels from the fractional target size; nothing for a size no image can have.
std::optional<std::pair<int, int>> pixelSize(float width, float height) {
    if (!std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    const double w = std::round(double(width));
    const double h = std::round(double(height));
    if (w < 1 || h < 1 || w > VIPS_MAX_COORD || h > VIPS_MAX_COORD)
        return std::nullopt;
    return std::pair{int(w), int(h)};
}

// Ends the pipeline of a picture once its stop flag is set; libvips checks the kill flag
// between tiles, so a stopped picture ends within a tile's time.
void stopWhenAsked(VipsImage* image, VipsProgress*, void* stop) {
    if (static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed))
        vips_image_set_kill(image, TRUE);
}

bool stopped(const BC_ResizeRequest& request) {
    return request.stop && request.stop->load(std::memory_order_relaxed);
}

} // namespace

std::optional<QString> BC_PluginCore::resizeSaveAndReturnPath(const QString& path, float aspect,
                                                              float maxSize) {
    return resizeSaveAndReturnPath(BC_ResizeRequest{path, aspect, maxSize});
}

std::optional<QString> BC_PluginCore::resizeSaveAndReturnPath(const BC_ResizeRequest& request) {
    const QString& path = request.path;
    float width = 0;
    float height = 0;
    if (request.aspect >= 1.0f) {
        width = request.maxSize;
        height = request.maxSize / request.aspect;
    } else {
        width = request.aspect * request.maxSize;
        height = request.maxSize;
    }

    const QByteArray sourceName = QFile::encodeName(path);
    auto fail = [](const QString& line) -> std::optional<QString> {
        vips_error_clear();
        tessaro::logLine(line);
        return std::nullopt;
    };
    const QString loadFailure = QStringLiteral("Could not load image '%1'").arg(path);
    if (stopped(request))
        return std::nullopt;
    if (!vipsReady())
        return fail(loadFailure);

    // Every image, source and buffer of this picture lives inside this call.
    std::unique_ptr<VipsBlob, BlobUnref> jpeg;
    try {
        // Refuse what is not a picture before anything else.
        VImage::new_from_source(VSource::new_from_file(sourceName.constData()), kLoadOptions,
                                VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));

        const std::optional<std::pair<int, int>> pixels = pixelSize(width, height);
        if (!pixels)
            return fail(QStringLiteral("Could not render image"));

        // Shrink-on-load where the format offers it, then Lanczos3 to exactly the target.
        // The pixels stay as stored: the orientation tag travels with them unchanged.
        // The copy is a header of our own, so its metadata is ours to change.
        VImage picture =
            VImage::thumbnail_source(VSource::new_from_file(sourceName.constData()), pixels->first,
                                     VImage::option()
                                         ->set("height", pixels->second)
                                         ->set("size", VIPS_SIZE_FORCE)
                                         ->set("no_rotate", true)
                                         ->set("option_string", kLoadOptions))
                .copy();
        if (picture.width() != pixels->first || picture.height() != pixels->second)
            return fail(QStringLiteral("Could not scale image"));

        for (const char* field : kIsoFields) {
            if (picture.get_typeof(field) != 0)
                picture.remove(field);
        }
        if (request.stop) {
            vips_image_set_progress(picture.get_image(), TRUE);
            g_signal_connect(picture.get_image(), "eval", G_CALLBACK(stopWhenAsked),
                             const_cast<std::atomic<bool>*>(request.stop));
        }
        // Decoding, scaling and encoding run here as one pipeline, the encoder working while
        // the decoder reads on. An encoder into memory does not fail on pixels it is given,
        // so a failure here is the picture's: truncated or undecodable data.
        jpeg.reset(picture.jpegsave_buffer(VImage::option()->set("Q", kJpegQuality)));
    } catch (const std::exception&) {
        if (stopped(request)) {
            vips_error_clear();
            return std::nullopt;
        }
        return fail(loadFailure);
    }
    if (!jpeg)
        return fail(QStringLiteral("Could not convert to JPEG"));
    if (stopped(request))
        return std::nullopt;

    const QString writeFailure = QStringLiteral("Could not complete file write '%1'").arg(path);
    const std::optional<QString> folder = mExportFolder->newPictureFolder();
    if (!folder)
        return fail(writeFailure);
    const QString target = QDir(*folder).filePath(jpegFileName(path));

    // QSaveFile writes beside the target and renames on commit; on failure it removes its side
    // file, and the picture's folder goes too.
    QSaveFile file(target);
    const auto* area = VIPS_AREA(jpeg.get());
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(static_cast<const char*>(area->data), qint64(area->length)) ==
                             qint64(area->length) &&
                         file.commit();
    if (!written) {
        file.cancelWriting();
        QDir(*folder).removeRecursively();
        return fail(writeFailure);
    }
    return target;
}

void BC_PluginCore::removeExportedFiles() {
    mExportFolder->removeAll();
}

quint64 BC_PluginCore::resizeWorkingSetBytes(QSizeF pixels) {
    // The decoded picture whole at four bytes a pixel: what a loader that cannot stream (an
    // interlaced PNG, a tiled TIFF) holds. A JPEG that shrinks on load needs far less; the
    // estimate stays on the safe side.
    const double bytes = std::max(0.0, pixels.width()) * std::max(0.0, pixels.height()) * 4.0;
    if (!std::isfinite(bytes) || bytes >= 1e18)
        return quint64(1e18);
    return quint64(bytes);
}

void BC_PluginCore::setResizeThreadsPerPicture(int threads) {
    if (vipsReady())
        vips_concurrency_set(std::max(0, threads));
}
