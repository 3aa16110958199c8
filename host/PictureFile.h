#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <optional>

// One picture of the host's selection, as its file's header describes it.
struct HostPicture {
    QString path;        // absolute path; for a plain file both the image and the source file
    QSize size;          // pixels, from the header
    uint32_t format = 0; // four-character file-type code
};

// The file-type code that a file's first bytes show ('JPEG', 'TIFF', 'PNGf', 'GIFf', 'BMPf',
// 'HEIC', 'WEBP', 'jp2 '), or 0 when they show no format the host reads.
uint32_t sniffPictureFormat(const QByteArray& head);

// The local path that a picture argument names: a path as it is, or a file:// address decoded
// (file://localhost/… too), as a file manager passes them. Nothing for an address of another
// kind or of another machine.
std::optional<QString> localPicturePath(const QString& argument);

// Reads a picture file's header: the format from its first bytes, the size from the format's
// header, without decoding any pixels. The argument is a path or a file:// address. Only a regular
// file (or a link to one) is opened: a folder, named pipe, device or socket is refused without
// being read, so that nothing waits for a writer that never comes. On failure answers nothing
// and puts a message that names the file (as given) into *error.
std::optional<HostPicture> readPictureHeader(const QString& argument, QString* error = nullptr);

// A small picture for the list, at most side pixels on its longer side; null when the pixels
// cannot be read.
QImage pictureThumbnail(const HostPicture& picture, int side);

// The pictures that the host offers for export, in the order in which they were added.
class PictureSelection {
public:
    // Adds the file (a path or a file:// address). A file already in the selection is not added
    // again. A file that is not a readable picture is left out, with the reason in *error.
    bool add(const QString& path, QString* error = nullptr);
    // Adds the files in order; answers the messages of those left out.
    QStringList add(const QStringList& paths);

    void removeAt(int index);
    int count() const { return int(mPictures.size()); }
    bool isEmpty() const { return mPictures.isEmpty(); }
    const HostPicture& at(int index) const { return mPictures.at(index); }
    // nullptr for an index outside the selection.
    const HostPicture* find(qsizetype index) const;

private:
    QVector<HostPicture> mPictures;
};
