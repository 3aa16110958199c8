#include "BC_ExportFolder.h"
#include "BC_Framework/BC_Framework.h"
#include "core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// exiftool edits the metadata without touching the picture data, in every format we attach.
const char* const kExiftool = "exiftool";
constexpr int kExiftoolTimeoutMs = 120000;

// What goes: every location tag (GPS in EXIF and XMP, IPTC and XMP places), the maker notes,
// and the tags that name the camera or its owner.
const QStringList kRemovals{
    QStringLiteral("-location:all="),
    QStringLiteral("-makernotes:all="),
    QStringLiteral("-SerialNumber="),
    QStringLiteral("-LensSerialNumber="),
    QStringLiteral("-InternalSerialNumber="),
    QStringLiteral("-OwnerName="),
    QStringLiteral("-Make="),
    QStringLiteral("-Model="),
};

} // namespace

std::optional<QStringList> BC_PluginCore::removeLocationAndCameraDetails(const QStringList& paths) {
    auto fail = [](const QString& line) -> std::optional<QStringList> {
        tessaro::logLine(line);
        return std::nullopt;
    };

    QStringList ours;
    for (const QString& path : paths) {
        if (mExportFolder->holds(path)) {
            ours << path;
            continue;
        }
        const std::optional<QString> folder = mExportFolder->newPictureFolder();
        const QString copy =
            folder ? QDir(*folder).filePath(QFileInfo(path).fileName()) : QString();
        if (copy.isEmpty() || !QFile::copy(path, copy))
            return fail(QStringLiteral("Could not copy '%1' to remove its details").arg(path));
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ours << copy;
    }
    if (ours.isEmpty())
        return ours;

    // One run for all files. Every path is absolute, so none can read as an option.
    QProcess exiftool;
    exiftool.setProcessChannelMode(QProcess::MergedChannels);
    exiftool.start(QString::fromLatin1(kExiftool),
                   QStringList{QStringLiteral("-q"), QStringLiteral("-q"),
                               QStringLiteral("-overwrite_original"), QStringLiteral("-P")}
                       << kRemovals << ours);
    if (!exiftool.waitForFinished(kExiftoolTimeoutMs) ||
        exiftool.exitStatus() != QProcess::NormalExit || exiftool.exitCode() != 0) {
        exiftool.kill();
        return fail(QStringLiteral("Could not remove location and camera details: %1")
                        .arg(QString::fromLocal8Bit(exiftool.readAll()).trimmed() +
                             exiftool.errorString()));
    }
    return ours;
}
