#include "BC_Framework/BC_Framework.h"

#include <QProcess>

// External process runner: filled in with the accounts work.

int32_t BC_PluginCore::executeUsingNSTaskReturnExitValue(const QString&, const QString&,
                                                         const QStringList&) {
    return -1;
}
void BC_PluginCore::executeUsingNSTaskAsyncReturn(const QString&, const QString&,
                                                  const QStringList&) {}
QStringList BC_PluginCore::executeUsingNSTaskReturnOutputArray(const QString&, const QString&,
                                                               const QStringList&) {
    return {};
}
QString BC_PluginCore::executeCurlCommandUsingNSTaskReturnOutputString(const QStringList&) {
    return {};
}
std::optional<QByteArray> BC_PluginCore::availableDataOrError(QIODevice*) { return std::nullopt; }
void BC_PluginCore::cancelCurrentTask() {
    if (currTask)
        currTask->kill();
}
void BC_PluginCore::setLastExitStatus(int32_t status) { mLastExitStatus = status; }
void BC_PluginCore::clearLastExitStatus() { mLastExitStatus = 0; }
int32_t BC_PluginCore::lastExitStatus() const { return mLastExitStatus; }
void BC_PluginCore::asyncNSTaskDidFinish(int exitCode) { setLastExitStatus(exitCode); }
