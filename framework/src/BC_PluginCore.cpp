#include "BC_Framework/BC_Framework.h"

#include "BC_ExportFolder.h"
#include "core/Settings.h"

#include <QProcess>

BC_PluginCore::BC_PluginCore() : BC_PluginCore(QString::fromLatin1(kBCMakerWebName)) {}

// The folder object is made here, on the core's own thread, so that resizes on other threads
// only ever use it.
BC_PluginCore::BC_PluginCore(const QString& baseID)
    : mExportFolder(new BC_ExportFolder(this)), mBaseID(baseID) {
    // Read now, so that a sign-in method the plug-in does not know is logged at start.
    tessaro::signInMethod();
}

BC_PluginCore::~BC_PluginCore() {
    cancelCurrentTask();
}

void BC_PluginCore::setBaseID(const QString& baseID) {
    mBaseID = baseID;
}

QString BC_PluginCore::baseID() const {
    return mBaseID;
}

void BC_PluginCore::setVersionStringForPlugin(const QString& version) {
    pluginVersion = version;
}

QString BC_PluginCore::versionStringForPlugin() const {
    return pluginVersion;
}

QString BC_PluginCore::versionStringInGoogleFormat() const {
    const QString joined =
        QStringLiteral("%1-%2").arg(QString::fromLatin1(kBCMakerWebName).toLower(), pluginVersion);
    return joined.split(QLatin1Char(' ')).join(QLatin1Char('-'));
}

QStringList BC_PluginCore::filterArray(const QStringList& array, const QString& search) const {
    QStringList filtered;
    if (search.isEmpty())
        return filtered;
    for (const QString& element : array) {
        if (element.contains(search, Qt::CaseInsensitive))
            filtered << element;
    }
    return filtered;
}
