#include "AttachmentSizeEstimate.h"

#include "SizeChoice.h"
#include "SizeText.h"
#include "exportplugin/ExportPlugin.h"
#include "exportplugin/HostLocalization.h"

#include <QFileInfo>

#include <cmath>

namespace tessaro::estimate {

namespace {

// Fitted to the resizer's output (quality 90) on the sample pictures:
// - markers, tables and the JFIF header of a JPEG without metadata;
constexpr double kJpegHeaderBytes = 620.0;
// - a JPEG source's own bytes per pixel show how much detail it holds; the re-encoded picture
//   costs a base amount per pixel plus a share of that;
constexpr double kJpegBaseBytesPerPixel = 0.056;
constexpr double kJpegDetailShare = 0.588;
// - a lossless file's size says little about its JPEG, so such sources take a typical figure;
constexpr double kOtherBytesPerPixel = 0.22;
// - a smaller picture packs its detail into fewer pixels: per pixel it grows with the shrink
//   factor (in pixels) to this power.
constexpr double kShrinkExponent = 0.2;

quint64 fileBytes(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? quint64(info.size()) : 0;
}

// The resizer's output size in whole pixels.
double outputPixels(float aspect, float length) {
    if (!(aspect > 0.0f))
        return 0.0;
    const double width = aspect >= 1.0f ? length : double(aspect) * length;
    const double height = aspect >= 1.0f ? length / double(aspect) : length;
    return std::max(1.0, std::round(width)) * std::max(1.0, std::round(height));
}

double jpegBytes(const EstimatePicture& picture, double pixels) {
    const double sourcePixels = picture.size.width() * picture.size.height();
    if (!(sourcePixels > 0.0) || !(pixels > 0.0))
        return 0.0;
    double perPixel = kOtherBytesPerPixel;
    if (picture.format == kImageFormatJPEG) {
        const double detail =
            std::max(0.0, double(picture.imageBytes) - kJpegHeaderBytes) / sourcePixels;
        perPixel = kJpegBaseBytesPerPixel + kJpegDetailShare * detail;
    }
    if (pixels < sourcePixels)
        perPixel *= std::pow(sourcePixels / pixels, kShrinkExponent);
    return kJpegHeaderBytes + pixels * perPixel;
}

} // namespace

QVector<EstimatePicture> picturesOf(const ExportMgr& host) {
    QVector<EstimatePicture> pictures;
    const unsigned count = host.imageCount();
    pictures.reserve(int(count));
    for (unsigned i = 0; i < count; ++i) {
        EstimatePicture picture;
        picture.size = host.imageSizeAtIndex(i);
        picture.format = host.imageFormatAtIndex(i);
        picture.aspect = host.imageAspectRatioAtIndex(i);
        const QString image = host.imagePathAtIndex(i);
        const QString source = host.sourcePathAtIndex(i);
        picture.imageBytes = fileBytes(image);
        picture.sourceBytes = source == image ? picture.imageBytes : fileBytes(source);
        pictures << picture;
    }
    return pictures;
}

quint64 attachmentBytes(const EstimatePicture& picture, int sizeChoice) {
    if (sizeChoice == sizechoice::kSourceFile)
        return picture.sourceBytes;
    const float length = sizechoice::targetLength(sizeChoice, picture.size, picture.format);
    if (length == 0.0f)
        return picture.imageBytes;
    return quint64(std::llround(jpegBytes(picture, outputPixels(picture.aspect, length))));
}

quint64 totalBytes(const QVector<EstimatePicture>& pictures, int sizeChoice) {
    quint64 total = 0;
    for (const EstimatePicture& picture : pictures)
        total += attachmentBytes(picture, sizeChoice);
    return total;
}

std::optional<int> largestFittingChoice(const QVector<EstimatePicture>& pictures, quint64 limit) {
    for (const int choice : sizechoice::kFixedLengthChoices) {
        if (totalBytes(pictures, choice) <= limit)
            return choice;
    }
    return std::nullopt;
}

QString aboutText(quint64 bytes, int pictures) {
    const QString amount = shortSizeText(bytes);
    if (pictures == 1)
        return hostLocalized("About %1 for 1 picture").arg(amount);
    return hostLocalized("About %1 for %2 pictures").arg(amount, QString::number(pictures));
}

} // namespace tessaro::estimate
