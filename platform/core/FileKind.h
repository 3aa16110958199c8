#pragma once

#include <QString>

#include <optional>

namespace tessaro {

// What stands at a path, as far as a picture is concerned.
enum class FileKind { Missing, Unreadable, Regular, Folder, NamedPipe, Device, Socket, Other };

struct FileKindAt {
    FileKind kind = FileKind::Missing;
    int error = 0; // errno of a failed look, for Missing and Unreadable
};

// Found with stat() alone, never by opening: open() of a named pipe waits for a writer, of a
// device may do anything. A symbolic link is judged by what it leads to.
FileKindAt fileKindAt(const QString& path);

// The size of the file itself, a symbolic link not followed; nothing when there is no file.
std::optional<quint64> fileSizeOnDisk(const QString& path);

} // namespace tessaro
