#pragma once

#include <QSizeF>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

class ExportMgr;

// A guess, before anything is processed, of how large the attachments of an export will be.
// It reads the host's header facts and the files' sizes, never the pixels; the exact check
// after processing stays the one that refuses an export.
namespace tessaro::estimate {

struct EstimatePicture {
    QSizeF size;             // pixels, from the host
    uint32_t format = 0;     // the host's file-type code
    float aspect = 0;        // width / height, from the host
    quint64 imageBytes = 0;  // the current image file
    quint64 sourceBytes = 0; // the source file (the "Original source file" choice)
};

// The selected pictures as the host describes them.
QVector<EstimatePicture> picturesOf(const ExportMgr& host);

// One picture's attachment under a size choice: its file's size where it goes unchanged, the
// JPEG the resizer should write otherwise.
quint64 attachmentBytes(const EstimatePicture& picture, int sizeChoice);
quint64 totalBytes(const QVector<EstimatePicture>& pictures, int sizeChoice);

// The longest fixed-length choice whose estimate stays within limit, or nothing.
std::optional<int> largestFittingChoice(const QVector<EstimatePicture>& pictures, quint64 limit);

// "About 4.2 MB for 6 pictures".
QString aboutText(quint64 bytes, int pictures);

} // namespace tessaro::estimate
