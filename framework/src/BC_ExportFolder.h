#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

// Where the resizer writes. The shared temporary folder is not safe to write into by a
// predictable name, so the files go into <temp>/tessaro-<uid>/ (mode 0700, owned by us, never
// a symbolic link). In it each core object keeps one session folder of its own, and in that
// one fresh folder per written picture, so that two pictures with the same file name never
// meet. Another running copy of the plug-in has its own session and keeps its files.
// Pictures are written from several threads at once, so every member may be called from any.
class BC_ExportFolder : public QObject {
    Q_OBJECT
public:
    explicit BC_ExportFolder(QObject* parent);
    ~BC_ExportFolder() override; // removes the session folder

    // A new, empty folder for one picture, or nothing when none can be made.
    std::optional<QString> newPictureFolder();

    // Whether the file lies in a folder of this session, so it is ours to change.
    bool holds(const QString& path) const;

    // Removes the session folder with everything written so far; the next picture starts a
    // new one.
    void removeAll();

    // <temp>/tessaro-<uid>, checked (or created) as private; nothing when it is not safe.
    static std::optional<QString> privateTemporaryFolder();

private:
    std::mutex mLock; // guards the two below
    QString mSession;
    quint64 mPictureCount = 0;
};
