/*
 * Looks through the given folders for *.bundle directories and turns each usable one into a live
 * plug-in. A bundle must have a readable Info.json, an identifier not yet loaded, a named
 * executable and principal class, a loadable library, a factory and a settings view, checked in
 * that order. The first check that fails skips this bundle only and leaves a line in errors, or in
 * notes for a repeated identifier. Since the first bundle loaded with an identifier wins, the
 * order of the folders, then of the names, sets the precedence.
 */
#include "PluginLoader.h"

#include "core/Bundle.h"
#include "exportplugin/HostLocalization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dlfcn.h>

namespace {

// The executable must be a file inside the bundle itself, not a path leading elsewhere.
bool isPlainFileName(const QString& name) {
    // Refusing the slash already stops names like ../tool; the two dot names contain none and need
    // their own test.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral(".") &&
           name != QStringLiteral("..");
}

} // namespace

PluginLoadResult loadPlugins(const QStringList& folders, ExportMgr* manager) {
    PluginLoadResult result;
    QSet<QString> seenFolders;
    QSet<QString> seenIdentifiers;

    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QStringList entries = dir.entryList(QStringList{QStringLiteral("*.bundle")},
                                                  QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& entry : entries) {
            const QString bundlePath = dir.absoluteFilePath(entry);
            // Resolves links, so a bundle reached by two paths is handled, and if need be refused,
            // only once.
            const QString canonical = QFileInfo(bundlePath).canonicalFilePath();
            if (seenFolders.contains(canonical))
                continue;
            seenFolders.insert(canonical);

            auto refuse = [&result, &bundlePath](const QString& why) {
                result.errors << hostLocalized("The plug-in %1 was not loaded: %2")
                                     .arg(QDir::toNativeSeparators(bundlePath), why);
            };

            QString infoError;
            const std::optional<tessaro::Bundle> bundle =
                tessaro::Bundle::atPath(bundlePath, &infoError);
            if (!bundle) {
                refuse(QFile::exists(bundlePath + QStringLiteral("/Info.json"))
                           ? hostLocalized("its Info.json cannot be read (%1).").arg(infoError)
                           : hostLocalized("it has no Info.json."));
                continue;
            }
            const QString identifier = bundle->identifier();
            // Bundles without an identifier cannot be told apart this way and are not compared.
            if (!identifier.isEmpty() && seenIdentifiers.contains(identifier)) {
                result.notes << hostLocalized("The plug-in %1 was passed over: a plug-in with the "
                                              "identifier %2 is already loaded.")
                                    .arg(QDir::toNativeSeparators(bundlePath), identifier);
                continue;
            }
            const QString executableName = bundle->infoValue(QStringLiteral("CFBundleExecutable"));
            if (!isPlainFileName(executableName)) {
                refuse(hostLocalized("its Info.json names no executable file inside the bundle "
                                     "(CFBundleExecutable)."));
                continue;
            }
            const QString principalClass = bundle->principalClass();
            if (principalClass.isEmpty()) {
                refuse(hostLocalized("its Info.json names no principal class (NSPrincipalClass)."));
                continue;
            }
            const QString executable = bundle->executablePath();
            if (!QFileInfo(executable).isFile()) {
                refuse(hostLocalized("its executable %1 is missing.").arg(executableName));
                continue;
            }

            // RTLD_NOW makes missing functions fail here rather than at a first call during an
            // export; RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
            void* handle = dlopen(QFile::encodeName(executable).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                refuse(hostLocalized("its executable cannot be loaded (%1).")
                           .arg(QString::fromLocal8Bit(why ? why : "unknown error")));
                continue;
            }
            auto factory =
                reinterpret_cast<ExportPluginFactory>(dlsym(handle, kExportPluginFactorySymbol));
            if (!factory) {
                refuse(hostLocalized("its executable has no %1 function.")
                           .arg(QLatin1String(kExportPluginFactorySymbol)));
                // The factory was not called, so no plug-in object needs the library any longer.
                dlclose(handle);
                continue;
            }
            // The handle is not kept: from here on the library stays loaded, because the code of
            // the plug-in object, its destructor included, lives in it.
            std::unique_ptr<ExportPluginProtocol> plugin(
                factory(principalClass.toUtf8().constData(), manager));
            if (!plugin) {
                // The library may have registered Qt types by now; it stays loaded.
                refuse(hostLocalized("it could not create its principal class %1.")
                           .arg(principalClass));
                continue;
            }
            if (!plugin->settingsView()) {
                refuse(hostLocalized("its principal class %1 has no settings view.")
                           .arg(principalClass));
                plugin.reset();
                continue;
            }
            // Recorded only now, so a bundle refused above does not block a later one with the
            // same identifier.
            if (!identifier.isEmpty())
                seenIdentifiers.insert(identifier);
            result.plugins.push_back(LoadedPlugin{bundlePath, identifier, std::move(plugin)});
        }
    }
    return result;
}
