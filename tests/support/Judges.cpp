#include "support/Judges.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// Runs a judge to its end; answers its standard output, or nothing when it failed.
QByteArray outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Prints each written path on a line of its own.
constexpr char kSaveAttachments[] = R"(
import email, email.policy, os, sys
with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
for n, part in enumerate(message.iter_attachments(), 1):
    name = os.path.basename(part.get_filename() or "attachment")
    path = os.path.join(sys.argv[2], "%d-%s" % (n, name))
    with open(path, "wb") as out:
        out.write(part.get_payload(decode=True))
    print(path)
)";

} // namespace

QJsonObject exifTags(const QString& path) {
    const QByteArray output =
        outputOf(QStringLiteral("exiftool"),
                 {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                  QStringLiteral("-n"), QStringLiteral("-b"), path});
    const QJsonArray array = QJsonDocument::fromJson(output).array();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

QStringList saveAttachments(const QString& messagePath, const QString& folder) {
    // Debian's interpreter: the one on PATH may lack its modules.
    const QByteArray output = outputOf(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromLatin1(kSaveAttachments), messagePath, folder});
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
