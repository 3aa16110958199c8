/*
 * Sorts a path into a kind by its mode bits, and reads a file's size, without opening it. An empty
 * path is answered as missing before any system call.
 */
#include "core/FileKind.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tessaro {

FileKindAt fileKindAt(const QString& path) {
    struct stat status {};
    if (path.isEmpty())
        return {FileKind::Missing, ENOENT};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // Copied at once, since a later library call may overwrite errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is no folder, so nothing can stand there; other
        // errors, such as EACCES, give Unreadable.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return {missing ? FileKind::Missing : FileKind::Unreadable, error};
    }
    if (S_ISREG(status.st_mode))
        return {FileKind::Regular};
    if (S_ISDIR(status.st_mode))
        return {FileKind::Folder};
    if (S_ISFIFO(status.st_mode))
        return {FileKind::NamedPipe};
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return {FileKind::Device};
    if (S_ISSOCK(status.st_mode))
        return {FileKind::Socket};
    return {FileKind::Other};
}

std::optional<quint64> fileSizeOnDisk(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return quint64(status.st_size);
}

} // namespace tessaro
