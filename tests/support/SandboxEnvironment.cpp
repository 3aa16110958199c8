/*
 * Builds an environment for child processes from the current one, redirecting the home and XDG
 * folders below one root; this process's own variables stay unchanged.
 */
#include "support/SandboxEnvironment.h"

#include <QDir>
#include <QFile>

QProcessEnvironment sandboxEnvironment(const QString& root) {
    for (const char* sub : {"home", "run", "data", "config", "cache"})
        QDir(root).mkpath(QLatin1String(sub));
    // The XDG rules want the runtime folder open to its owner alone, and mkpath() follows the
    // umask instead.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    // These would otherwise be inherited from the systemEnvironment() copy.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}
