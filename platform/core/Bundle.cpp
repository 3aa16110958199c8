/*
 * Finds bundle folders and answers questions about them from their parsed Info.json. The three
 * finders differ only in how they arrive at a folder, by path, by an address in memory or by
 * identifier, and each ends in atPath, which alone builds a Bundle. After that the object is a
 * plain value holding the absolute path and the dictionary, and the file is not read again.
 */
#include "core/Bundle.h"

#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <dlfcn.h>
#include <link.h>

namespace tessaro {

// No keys are checked here: a bundle without an identifier or executable name is still returned,
// and its getters give empty text for them. *error is written only on failure.
std::optional<Bundle> Bundle::atPath(const QString& folder, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<Bundle> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile file(folder + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 has no readable Info.json").arg(folder));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("%1/Info.json is not a JSON object: %2")
                        .arg(folder, parseError.errorString()));
    // Made absolute so that the path stays right if the working directory changes later.
    return Bundle(QDir(folder).absolutePath(), doc.object());
}

std::optional<Bundle> Bundle::containingAddress(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return std::nullopt;
    const QFileInfo executable(QString::fromLocal8Bit(info.dli_fname));
    // The folder of the file with symbolic links resolved: "/opt/x/Foo.bundle/Foo" gives
    // "/opt/x/Foo.bundle". It is empty if the file no longer exists, and then the suffix test
    // fails. The executable must lie directly in the bundle folder.
    const QString folder = executable.canonicalPath();
    if (!folder.endsWith(QStringLiteral(".bundle")))
        return std::nullopt;
    return atPath(folder);
}

std::optional<Bundle> Bundle::withIdentifier(const QString& identifier) {
    // Loaded bundles first: walk the mapped objects and look at bundle folders among them.
    QStringList candidates;
    // The callback is a C function pointer, so the lambda captures nothing and gets the list
    // through data. The main program is reported with an empty name and is passed over; returning
    // 0 keeps the walk going.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name) {
                const QString folder =
                    QFileInfo(QString::fromLocal8Bit(info->dlpi_name)).canonicalPath();
                if (folder.endsWith(QStringLiteral(".bundle")))
                    static_cast<QStringList*>(data)->append(folder);
            }
            return 0;
        },
        &candidates);
    for (const QString& folder : pluginSearchFolders()) {
        const QDir dir(folder);
        for (const QString& entry : dir.entryList(QStringList{QStringLiteral("*.bundle")},
                                                  QDir::Dirs | QDir::NoDotAndDotDot))
            candidates << dir.absoluteFilePath(entry);
    }
    // The first match wins, so a loaded bundle comes before another copy in a plug-in folder.
    // Candidates whose Info.json cannot be read are passed over silently.
    for (const QString& folder : candidates) {
        std::optional<Bundle> bundle = atPath(folder);
        if (bundle && bundle->identifier() == identifier)
            return bundle;
    }
    return std::nullopt;
}

// Going through QVariant turns numbers and booleans into text as well, so 3 gives "3", where
// QJsonValue::toString would give nothing. A missing key gives an empty string.
QString Bundle::infoValue(const QString& key) const {
    return mInfo.value(key).toVariant().toString();
}

QString Bundle::identifier() const {
    return infoValue(QStringLiteral("CFBundleIdentifier"));
}

QString Bundle::principalClass() const {
    return infoValue(QStringLiteral("NSPrincipalClass"));
}

QString Bundle::executablePath() const {
    return mPath + QLatin1Char('/') + infoValue(QStringLiteral("CFBundleExecutable"));
}

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& type) const {
    // The checks below look at the joined name, because the parts can combine: an empty name with
    // type "." makes "..".
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    // Resource names are plain file names; anything that could walk out of the bundle is refused.
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file == QStringLiteral("..") ||
        file == QStringLiteral("."))
        return std::nullopt;
    // A file in Resources hides one of the same name at the top, where Info.json and the
    // executable can be found too.
    for (const QString& folder : {mPath + QStringLiteral("/Resources"), mPath}) {
        const QFileInfo candidate(folder + QLatin1Char('/') + file);
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace tessaro
