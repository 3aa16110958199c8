#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace tessaro {

// A bundle as on a Mac: a folder "<Name>.bundle" holding the executable, Info.json (the
// information dictionary) and its resources.
class Bundle {
public:
    // Reads <folder>/Info.json. On failure returns nothing and says why in *error.
    static std::optional<Bundle> atPath(const QString& folder, QString* error = nullptr);

    // The bundle whose executable holds this address (code or data of a loaded bundle).
    static std::optional<Bundle> containingAddress(const void* address);

    // The bundle with this CFBundleIdentifier: first a loaded bundle whose executable is
    // mapped into the process, then the plug-in folders.
    static std::optional<Bundle> withIdentifier(const QString& identifier);

    QString path() const { return mPath; }
    QString identifier() const;
    QString principalClass() const;
    QString executablePath() const; // <bundle>/<CFBundleExecutable>
    QJsonObject infoDictionary() const { return mInfo; }
    QString infoValue(const QString& key) const;

    // Path of a resource file <name>.<type> inside the bundle (in Resources/ or at the top),
    // or nothing when there is none.
    std::optional<QString> pathForResource(const QString& name, const QString& type) const;

private:
    Bundle(QString path, QJsonObject info) : mPath(std::move(path)), mInfo(std::move(info)) {}

    QString mPath;
    QJsonObject mInfo;
};

} // namespace tessaro
