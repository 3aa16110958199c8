#pragma once

#include "exportplugin/ExportPlugin.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A bundle whose principal class the host has created.
struct LoadedPlugin {
    QString bundlePath;
    QString identifier;
    std::unique_ptr<ExportPluginProtocol> plugin;
};

struct PluginLoadResult {
    std::vector<LoadedPlugin> plugins; // in the order of the folders, then of the bundle names
    QStringList errors;                // one message per bundle that was not loaded
    QStringList notes;                 // bundles passed over on purpose (a second copy)
};

// Loads every "*.bundle" in the folders, in order: reads its Info.json, opens its executable,
// and creates its principal class through the bundle's factory with the manager. A bundle
// that fails at any step is named in an error and left out. A folder that is met twice, or a
// bundle whose identifier is already loaded, is passed over. The libraries stay loaded for
// the rest of the process.
PluginLoadResult loadPlugins(const QStringList& folders, ExportMgr* manager);
