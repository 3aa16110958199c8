/*
 * Creates and removes the private folders that exported pictures are written to. The first picture
 * request checks the per-user base folder and makes a randomly named session folder in it; later
 * requests only add numbered folders there. Removal deletes the session but leaves the base
 * folder, and a later request starts again.
 */
#include "BC_ExportFolder.h"

#include <QFileInfo>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateMode = 0700;

} // namespace

BC_ExportFolder::BC_ExportFolder(QObject* parent) : QObject(parent) {
    // A host that quits without deleting its plug-ins still takes our files with it.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &BC_ExportFolder::removeAll);
}

BC_ExportFolder::~BC_ExportFolder() {
    removeAll();
}

std::optional<QString> BC_ExportFolder::privateTemporaryFolder() {
    const QString folder =
        QDir(QDir::tempPath()).filePath(QStringLiteral("tessaro-%1").arg(geteuid()));
    const QByteArray name = QFile::encodeName(folder);
    // An existing folder is normal, left by an earlier session; the checks below decide whether it
    // is usable.
    if (mkdir(name.constData(), kPrivateMode) != 0 && errno != EEXIST)
        return std::nullopt;
    // Whatever stands there must be our own directory, reached without following a link.
    const int descriptor = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // Checking and changing the mode through the descriptor keeps both on the directory that was
    // opened, even if the path is replaced meanwhile.
    struct stat status {};
    bool safe =
        fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
    // The mask includes the setuid, setgid and sticky bits. A folder of ours found at 0755 is
    // tightened to 0700.
    if (safe && (status.st_mode & 07777) != kPrivateMode)
        safe = fchmod(descriptor, kPrivateMode) == 0;
    close(descriptor);
    if (!safe)
        return std::nullopt;
    return folder;
}

std::optional<QString> BC_ExportFolder::newPictureFolder() {
    const std::lock_guard<std::mutex> hold(mLock);
    if (mSession.isEmpty()) {
        const std::optional<QString> base = privateTemporaryFolder();
        if (!base)
            return std::nullopt;
        QByteArray pattern =
            QFile::encodeName(QDir(*base).filePath(QStringLiteral("export-XXXXXX")));
        // mkdtemp overwrites the X characters in place, so pattern then holds the real path. On
        // failure mSession stays empty and the next call tries again.
        if (!mkdtemp(pattern.data())) // mode 0700
            return std::nullopt;
        mSession = QFile::decodeName(pattern);
        mPictureCount = 0;
    }
    // Numbering starts at 1; a name already taken is skipped, for at most 100 tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString folder = QDir(mSession).filePath(QString::number(++mPictureCount));
        if (mkdir(QFile::encodeName(folder).constData(), kPrivateMode) == 0)
            return folder;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

void BC_ExportFolder::removeAll() {
    const std::lock_guard<std::mutex> hold(mLock);
    // Makes a repeated call harmless, as when the destructor follows aboutToQuit.
    if (mSession.isEmpty())
        return;
    QDir(mSession).removeRecursively();
    mSession.clear();
    mPictureCount = 0;
}

bool BC_ExportFolder::holds(const QString& path) const {
    if (mSession.isEmpty())
        return false;
    // Resolves links and "..", and is empty for a missing file, which is therefore not held.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() &&
           canonical.startsWith(QFileInfo(mSession).canonicalFilePath() + QLatin1Char('/'));
}
