/*
 * Runs Java archives and PHP scripts from bundles, and curl, as child processes, either waiting
 * for them or leaving them to run. A resource first becomes a program with arguments; startTask
 * then creates the process, adoptTask makes it current and hooks its end, and the blocking calls
 * give it back through releaseTask. The pointer currTask decides which process can be cancelled
 * and who deletes it. The finished handler records the exit status for blocking and unattended
 * runs alike.
 */
#include "BC_Framework/BC_Framework.h"

#include "core/Bundle.h"
#include "core/SystemLog.h"

#include <QFileInfo>
#include <QProcess>

namespace {

const QString kJavaPath = QStringLiteral("/usr/bin/java");
const QString kPhpPath = QStringLiteral("/usr/bin/php");
const QString kCurlPath = QStringLiteral("/usr/bin/curl");

struct Command {
    QString program;
    QStringList arguments;
};

bool isRunnable(const QString& program) {
    // QFileInfo follows symbolic links, so a linked interpreter passes; isFile keeps out
    // directories, which can carry the execute bit too.
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

// Exit code of a normal end, the signal number of an end by signal, as a termination status.
int32_t terminationStatus(const QProcess& process) {
    return int32_t(process.exitCode());
}

} // namespace

// The command for a resource of the bundle "net.brindlecove.<baseID>": a Java archive runs under
// java -jar, a PHP script under php; the caller's arguments follow as they are, never through a
// shell. Nothing, with the reason logged, when the type, the resource or the interpreter is
// missing.
static std::optional<Command> commandForResource(const QString& baseID, const QString& resource,
                                                 const QString& type, const QStringList& args) {
    const auto fail = [&](const QString& why) -> std::optional<Command> {
        tessaro::logLine(
            QStringLiteral("BC_PluginCore: cannot run %1.%2: %3").arg(resource, type, why));
        return std::nullopt;
    };
    Command command;
    if (type.compare(QLatin1String("jar"), Qt::CaseInsensitive) == 0) {
        command.program = kJavaPath;
        command.arguments << QStringLiteral("-jar");
    } else if (type.compare(QLatin1String("php"), Qt::CaseInsensitive) == 0) {
        command.program = kPhpPath;
    } else {
        return fail(QStringLiteral("no interpreter for this type"));
    }

    const QString identifier = QStringLiteral("net.brindlecove.%1").arg(baseID);
    const std::optional<tessaro::Bundle> bundle = tessaro::Bundle::withIdentifier(identifier);
    if (!bundle)
        return fail(QStringLiteral("no bundle %1").arg(identifier));
    const std::optional<QString> path = bundle->pathForResource(resource, type);
    if (!path)
        return fail(QStringLiteral("no such resource in %1").arg(bundle->path()));
    if (!isRunnable(command.program))
        return fail(QStringLiteral("%1 is not installed").arg(command.program));

    // The resource path must precede the caller's arguments, so that java and php hand those to
    // the program instead of reading them as their own options. A jar with the argument "x" gives
    // -jar, path, x.
    command.arguments << *path << args;
    return command;
}

void BC_PluginCore::adoptTask(QProcess* process) {
    QProcess* previous = currTask;
    currTask = process;
    // A replaced process that still runs goes on and is deleted when it ends.
    if (previous && previous->state() == QProcess::NotRunning)
        previous->deleteLater();
    // In blocking calls this runs inside waitForFinished. The process is then still currTask, so
    // it is left for releaseTask to delete; the same test keeps a finished unattended task alive
    // until it is replaced. The deletion is deferred because the process is still emitting this
    // signal.
    connect(process, &QProcess::finished, this, [this, process](int, QProcess::ExitStatus) {
        asyncNSTaskDidFinish(terminationStatus(*process));
        if (currTask != process)
            process->deleteLater();
    });
}

QProcess* BC_PluginCore::startTask(const QString& program, const QStringList& arguments,
                                   TaskOutput output) {
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    // Collected merges standard error into the text that is read back; otherwise the child shares
    // this application's own input and output.
    if (output == TaskOutput::Collected) {
        process->setProcessChannelMode(QProcess::MergedChannels);
    } else {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
    // Adopted before the start, so the finished handler is connected before the program can end.
    adoptTask(process);
    process->start(output == TaskOutput::Collected ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process->waitForStarted(-1)) {
        tessaro::logLine(QStringLiteral("BC_PluginCore: cannot start %1: %2")
                             .arg(program, process->errorString()));
        releaseTask(process);
        return nullptr;
    }
    return process;
}

// Deletes at once, so the process must have ended or never started: destroying a running QProcess
// kills it. Clearing currTask keeps cancelCurrentTask and adoptTask off a dangling pointer.
void BC_PluginCore::releaseTask(QProcess* process) {
    if (currTask == process)
        currTask = nullptr;
    delete process;
}

// Nothing means that the program did not start. A read error ends the loop just as the end of
// output does, and the chunks read so far are returned.
std::optional<QList<QByteArray>> BC_PluginCore::runCollectingOutput(const QString& program,
                                                                    const QStringList& arguments) {
    QProcess* process = startTask(program, arguments, TaskOutput::Collected);
    if (!process)
        return std::nullopt;
    QList<QByteArray> chunks;
    while (const std::optional<QByteArray> chunk = availableDataOrError(process)) {
        if (chunk->isEmpty())
            break;
        chunks << *chunk;
    }
    // The output has ended; collect the process so it leaves no zombie behind.
    process->waitForFinished(-1);
    releaseTask(process);
    return chunks;
}

int32_t BC_PluginCore::executeUsingNSTaskReturnExitValue(const QString& resource,
                                                         const QString& type,
                                                         const QStringList& args) {
    const std::optional<Command> command = commandForResource(mBaseID, resource, type, args);
    if (!command)
        return kBCTaskLaunchFailed;
    QProcess* process = startTask(command->program, command->arguments, TaskOutput::Forwarded);
    if (!process)
        return kBCTaskLaunchFailed;
    process->waitForFinished(-1);
    const int32_t status = terminationStatus(*process);
    releaseTask(process);
    return status;
}

// Returns once the program has started or failed to. The status is recorded later, when this
// thread's event loop delivers the end; a failed launch leaves the last status as it was.
void BC_PluginCore::executeUsingNSTaskAsyncReturn(const QString& resource, const QString& type,
                                                  const QStringList& args) {
    const std::optional<Command> command = commandForResource(mBaseID, resource, type, args);
    if (!command)
        return;
    startTask(command->program, command->arguments, TaskOutput::Forwarded);
}

QStringList BC_PluginCore::executeUsingNSTaskReturnOutputArray(const QString& resource,
                                                               const QString& type,
                                                               const QStringList& args) {
    const std::optional<Command> command = commandForResource(mBaseID, resource, type, args);
    if (!command)
        return {};
    const std::optional<QList<QByteArray>> chunks =
        runCollectingOutput(command->program, command->arguments);
    if (!chunks)
        return {};
    QString text;
    for (const QByteArray& chunk : *chunks)
        text += QString::fromUtf8(chunk);
    // Empty parts are kept: "a\nb\n" gives three entries, the last one empty. A run without output
    // gives one empty entry, a failed launch an empty list.
    return text.split(QLatin1Char('\n'));
}

QString BC_PluginCore::executeCurlCommandUsingNSTaskReturnOutputString(const QStringList& args) {
    if (!isRunnable(kCurlPath)) {
        tessaro::logLine(
            QStringLiteral("BC_PluginCore: cannot run curl: %1 is not installed").arg(kCurlPath));
        return {};
    }
    const std::optional<QList<QByteArray>> chunks = runCollectingOutput(kCurlPath, args);
    if (!chunks)
        return {};
    // Joining the bytes before decoding keeps a UTF-8 character whole when it falls across two
    // chunks.
    return QString::fromUtf8(chunks->join());
}

std::optional<QByteArray> BC_PluginCore::availableDataOrError(QIODevice* handle) {
    // Qt's reads retry by themselves when a signal interrupts them; what reaches us here is
    // either data, the end of the output, or a real failure.
    if (!handle || !handle->isOpen() || !handle->isReadable())
        return std::nullopt;
    auto* process = qobject_cast<QProcess*>(handle);
    for (;;) {
        // Tested before the process state, because output can still be buffered after the program
        // has ended and would be lost the other way round.
        if (handle->bytesAvailable() > 0)
            return handle->readAll();
        if (process) {
            if (process->state() == QProcess::NotRunning)
                return QByteArray(); // end of the output
            process->waitForReadyRead(-1);
            continue;
        }
        // Random-access devices such as files are read up to 64 KiB at a time; an empty read is a
        // failure unless the device is at its end.
        if (!handle->isSequential()) {
            const QByteArray data = handle->read(64 * 1024);
            if (data.isEmpty() && !handle->atEnd())
                return std::nullopt;
            return data;
        }
        if (!handle->waitForReadyRead(-1) && handle->bytesAvailable() == 0)
            return QByteArray();
    }
}

// Sends a request to end, SIGTERM on Unix, and returns without waiting; the status arrives through
// the finished handler. A replaced task that still runs is out of reach, since currTask no longer
// points to it.
void BC_PluginCore::cancelCurrentTask() {
    if (currTask && currTask->state() != QProcess::NotRunning)
        currTask->terminate();
}

// With several tasks running, the value kept is that of the last one to end, not the last one
// started.
void BC_PluginCore::setLastExitStatus(int32_t status) {
    mLastExitStatus = status;
}
void BC_PluginCore::clearLastExitStatus() {
    mLastExitStatus = 0;
}
int32_t BC_PluginCore::lastExitStatus() const {
    return mLastExitStatus;
}
void BC_PluginCore::asyncNSTaskDidFinish(int exitCode) {
    setLastExitStatus(exitCode);
}
