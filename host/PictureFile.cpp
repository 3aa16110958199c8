// libvips (through glib) must come before Qt, whose "signals" keyword would clash with glib.
#include <vips/vips8>

#include "PictureFile.h"

#include "core/FileKind.h"
#include "exportplugin/ExportPlugin.h"
#include "exportplugin/HostLocalization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Covers the tests in sniffPictureFormat: the BMP check needs 18 bytes, and the rest lets isHeic
// look through a longer list of brands, up to offset 60.
constexpr qint64 kHeadBytes = 64;

constexpr uint32_t kFormatTIFF = fourCharCode("TIFF");
constexpr uint32_t kFormatPNG = fourCharCode("PNGf");
constexpr uint32_t kFormatGIF = fourCharCode("GIFf");
constexpr uint32_t kFormatBMP = fourCharCode("BMPf");
constexpr uint32_t kFormatHEIC = fourCharCode("HEIC");
constexpr uint32_t kFormatWebP = fourCharCode("WEBP");
constexpr uint32_t kFormatJPEG2000 = fourCharCode("jp2 ");

// The static is initialised once, so libvips starts on the first call only. readPictureHeader and
// pictureThumbnail call this before their libvips work; a failed start ends the process.
void startVips() {
    static const bool started = [] {
        if (VIPS_INIT("tessaro-export") != 0)
            vips_error_exit("libvips would not start");
        return true;
    }();
    (void)started;
}

// Compares by length, since some of the magics contain zero bytes. A head that is too short gives
// false, so nothing is read past its end.
bool startsWith(const QByteArray& head, const char* magic, qsizetype length, qsizetype at = 0) {
    return head.size() >= at + length &&
           std::memcmp(head.constData() + at, magic, size_t(length)) == 0;
}

// Does no bounds check: the caller makes sure that four bytes are there. The bytes 28 00 00 00
// give 40. Each byte is widened while unsigned, or one above 0x7F would spread its sign into the
// others.
uint32_t readLittleEndian32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t readBigEndian32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// HEIF files open with an ftyp box; its major and compatible brands say whether the pictures
// inside are HEVC-coded.
bool isHeic(const QByteArray& head) {
    if (!startsWith(head, "ftyp", 4, 4))
        return false;
    // The match above guarantees the eight bytes needed for the size. A box that claims more than
    // was read is searched only as far as the head goes.
    const qsizetype boxSize = qMin<qsizetype>(readBigEndian32(head, 0), head.size());
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis"};
    // With a box of 24 bytes this compares offsets 8 (the major brand), 16 and 20.
    for (qsizetype at = 8; at + 4 <= boxSize; at += 4) {
        if (at == 12)
            continue; // the minor version, not a brand
        for (const char* brand : brands) {
            if (startsWith(head, brand, 4, at))
                return true;
        }
    }
    return false;
}

// Loads the header with the format's own loader. Those take the path literally, while libvips'
// generic file loader reads a trailing "[...]" as load options and would open another file.
vips::VImage loadHeader(const QString& path, uint32_t format) {
    const QByteArray file = QFile::encodeName(path);
    // Only width and height are wanted, so sequential access is enough. The load call takes over
    // the options and frees them; the default branch makes no such call and deletes them itself.
    vips::VOption* options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    switch (format) {
    case kImageFormatJPEG:
        return vips::VImage::jpegload(file.constData(), options);
    case kFormatTIFF:
        return vips::VImage::tiffload(file.constData(), options);
    case kFormatPNG:
        return vips::VImage::pngload(file.constData(), options);
    case kFormatGIF:
        return vips::VImage::gifload(file.constData(), options);
    case kFormatBMP:
        return vips::VImage::magickload(file.constData(), options);
    case kFormatHEIC:
        return vips::VImage::heifload(file.constData(), options);
    case kFormatWebP:
        return vips::VImage::webpload(file.constData(), options);
    case kFormatJPEG2000:
        return vips::VImage::jp2kload(file.constData(), options);
    default:
        delete options;
        throw vips::VError("no loader for this format");
    }
}

// The exception carries its own copy of the text, so the shared libvips buffer can be cleared
// first; left alone, it would add this message to the next one. Only the first line is kept.
QString vipsReason(const vips::VError& error) {
    vips_error_clear();
    QString reason = QString::fromUtf8(error.what()).trimmed();
    const qsizetype lineEnd = reason.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0)
        reason.truncate(lineEnd);
    return reason.trimmed();
}

bool fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

} // namespace

// Goes by content, never by the file's suffix: a PNG named photo.jpg answers 'PNGf', and
// loadHeader then picks the PNG loader.
uint32_t sniffPictureFormat(const QByteArray& head) {
    if (startsWith(head, "\xFF\xD8\xFF", 3))
        return kImageFormatJPEG;
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8))
        return kFormatPNG;
    if (startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6))
        return kFormatGIF;
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4) ||
        startsWith(head, "II+\0", 4) || startsWith(head, "MM\0+", 4))
        return kFormatTIFF;
    // Two letters alone would also match a text that begins with BM, so the header size has to fit
    // too; reading it at offset 14 takes 18 bytes.
    if (startsWith(head, "BM", 2) && head.size() >= 18) {
        // The info header that follows the 14-byte file header has one of a few known sizes.
        switch (readLittleEndian32(head, 14)) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return kFormatBMP;
        default:
            break;
        }
    }
    // RIFF also wraps sound and video, so the type after the four length bytes decides.
    if (startsWith(head, "RIFF", 4) && startsWith(head, "WEBP", 4, 8))
        return kFormatWebP;
    if (startsWith(head, "\0\0\0\x0CjP  \r\n\x87\n", 12) || startsWith(head, "\xFF\x4F\xFF\x51", 4))
        return kFormatJPEG2000;
    if (isHeic(head))
        return kFormatHEIC;
    return 0;
}

std::optional<QString> localPicturePath(const QString& argument) {
    // An address is percent-decoded, so a%20b.png becomes "a b.png"; a plain argument keeps its
    // percent signs.
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (!url.isValid() || !url.isLocalFile() ||
            !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
            return std::nullopt;
        // toLocalFile() would put the host in front, as in //localhost/tmp/a.png.
        return url.path();
    }
    // Any other address (sftp://, https://) names no file here, unless a file has that name.
    if (argument.contains(QLatin1String("://")) && !QUrl(argument).scheme().isEmpty() &&
        !QFileInfo::exists(argument))
        return std::nullopt;
    return argument;
}

// Goes from cheap to costly: the name, the kind of file, an open descriptor, the first bytes, and
// last libvips. The first step that fails writes its message and ends the call.
std::optional<HostPicture> readPictureHeader(const QString& argument, QString* error) {
    const std::optional<QString> localPath = localPicturePath(argument);
    const QString path = localPath.value_or(QString());
    const QString shown = QDir::toNativeSeparators(localPath ? path : argument);
    auto leftOut = [error, &shown](const char* why) -> std::optional<HostPicture> {
        fail(error, hostLocalized(why).arg(shown));
        return std::nullopt;
    };
    auto unreadable = [error, &shown](const QString& reason) -> std::optional<HostPicture> {
        // Both values go in with one arg call, so a %2 inside a file name is not taken for the
        // place of the reason.
        fail(error, hostLocalized("“%1” was left out: it cannot be read (%2).").arg(shown, reason));
        return std::nullopt;
    };
    if (!localPath)
        return leftOut("“%1” was left out: only files on this computer can be exported.");

    // Looked at before it is opened, since opening a named pipe waits for a writer.
    const QByteArray encoded = QFile::encodeName(path);
    const tessaro::FileKindAt found = tessaro::fileKindAt(path);
    switch (found.kind) {
    case tessaro::FileKind::Regular:
        break;
    case tessaro::FileKind::Missing:
        return leftOut("“%1” was left out: there is no such file.");
    case tessaro::FileKind::Unreadable:
        return unreadable(QString::fromLocal8Bit(std::strerror(found.error)));
    case tessaro::FileKind::Folder:
        return leftOut("“%1” was left out: it is a folder, not a picture.");
    case tessaro::FileKind::NamedPipe:
        return leftOut("“%1” was left out: it is a named pipe, not a picture file.");
    case tessaro::FileKind::Device:
        return leftOut("“%1” was left out: it is a device, not a picture file.");
    case tessaro::FileKind::Socket:
        return leftOut("“%1” was left out: it is a socket, not a picture file.");
    case tessaro::FileKind::Other:
        return leftOut("“%1” was left out: it is not a regular file.");
    }

    // Opened without waiting, and looked at again, in case the name was swapped meanwhile.
    const int descriptor = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return unreadable(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file(path);
    struct stat status {};
    // fstat asks about the descriptor, so the answer holds for the file that was opened, whatever
    // its name leads to by now. QFile owns the descriptor only once its open succeeds; until then
    // it is closed here.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return leftOut("“%1” was left out: it is not a regular file.");
    }
    const uint32_t format = sniffPictureFormat(file.read(kHeadBytes));
    file.close();
    if (format == 0)
        return leftOut("“%1” was left out: it is not a picture in a format that can be exported "
                       "(JPEG, TIFF, PNG, GIF, BMP, HEIC, WebP or JPEG 2000).");

    startVips();
    HostPicture picture;
    // Absolute, so that PictureSelection recognises a file added once by a relative and once by an
    // absolute path.
    picture.path = QFileInfo(path).absoluteFilePath();
    picture.format = format;
    try {
        const vips::VImage header = loadHeader(path, format);
        picture.size = QSize(header.width(), header.height());
    } catch (const vips::VError& vipsError) {
        fail(error, hostLocalized("“%1” was left out: its picture cannot be read (%2).")
                        .arg(shown, vipsReason(vipsError)));
        return std::nullopt;
    }
    if (picture.size.isEmpty())
        return leftOut("“%1” was left out: the picture has no pixels.");
    return picture;
}

// side limits both width and height: 4000 × 3000 at 96 becomes 96 × 72. A libvips error gives a
// null image without a message.
QImage pictureThumbnail(const HostPicture& picture, int side) {
    startVips();
    const QByteArray file = QFile::encodeName(picture.path);
    try {
        vips::VImage small;
        if (picture.format == kFormatBMP) {
            // ImageMagick's loader reads files only; BMPs are uncompressed and small to scale.
            small = vips::VImage::magickload(file.constData())
                        .thumbnail_image(side, vips::VImage::option()->set("height", side));
        } else {
            // From a source, so the path is taken literally and shrink-on-load still applies.
            small =
                vips::VImage::thumbnail_source(vips::VSource::new_from_file(file.constData()), side,
                                               vips::VImage::option()->set("height", side));
        }
        // Brings grey, CMYK and 16-bit pictures to 8-bit RGB, with alpha as a fourth band if there
        // is one, as the two QImage formats below expect.
        small = small.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (small.bands() > 4)
            small = small.extract_band(0, vips::VImage::option()->set("n", 4));
        const bool alpha = small.bands() == 4;
        if (!alpha && small.bands() != 3)
            return QImage();
        // libvips works lazily, so damaged pixels may throw only here. The block it returns
        // belongs to this function and is released with g_free.
        size_t length = 0;
        void* pixels = small.write_to_memory(&length);
        // The rows are packed, while QImage would otherwise assume rows padded to four bytes: 95
        // RGB pixels take 285 bytes, not 288.
        const int bytesPerLine = small.width() * small.bands();
        QImage image(static_cast<const uchar*>(pixels), small.width(), small.height(), bytesPerLine,
                     alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // image only refers to pixels; the deep copy has to be made before they are freed.
        QImage copy = image.copy();
        g_free(pixels);
        return copy;
    } catch (const vips::VError& vipsError) {
        vipsReason(vipsError);
        return QImage();
    }
}

// Answers true for a file already present as well, so a duplicate gives no message.
bool PictureSelection::add(const QString& path, QString* error) {
    std::optional<HostPicture> picture = readPictureHeader(path, error);
    if (!picture)
        return false;
    for (const HostPicture& existing : mPictures) {
        if (existing.path == picture->path)
            return true;
    }
    mPictures.append(*picture);
    return true;
}

QStringList PictureSelection::add(const QStringList& paths) {
    QStringList messages;
    for (const QString& path : paths) {
        QString error;
        if (!add(path, &error))
            messages << error;
    }
    return messages;
}

// An index out of range is ignored. Later pictures move up by one, so a caller that removes
// several goes from the highest index down.
void PictureSelection::removeAt(int index) {
    if (index >= 0 && index < mPictures.size())
        mPictures.removeAt(index);
}

// The pointer holds only until the selection next changes, since adding or removing can move the
// elements.
const HostPicture* PictureSelection::find(qsizetype index) const {
    return index >= 0 && index < mPictures.size() ? &mPictures.at(index) : nullptr;
}
