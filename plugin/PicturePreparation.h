#pragma once

#include <BC_Framework/BC_Framework.h>

#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <vector>

// The name of the worker threads, as the system lists them (15 characters at most).
inline constexpr const char* kWorkerThreadName = "tessaro-picture";

// One selected picture as the export hands it over: the file to attach, or to resize first.
struct PictureJob {
    BC_ResizeRequest resize;    // the picture's file; maxSize 0: attached as it is
    QSizeF pixels;              // its dimensions, for the memory budget
    bool removeDetails = false; // the attachment keeps no location or camera details
};

// Turns the selected pictures into attachment files on a bounded pool of worker threads, while
// the event loop turns. Pictures are started in selection order, as many at once as the worker
// count and the memory budget allow (a picture larger than the budget runs alone); each result
// comes back to this object's thread, and the outcome is the one the pictures would have one
// after another: the paths in selection order, or the first failing picture in that order.
class PicturePreparation : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int workers = 1;
        quint64 memoryBudget = 0; // bytes of the pictures' working sets at once
    };
    // A worker a core, and 1 GiB.
    static Limits defaultLimits();

    enum class Outcome { Running, Prepared, Failed, Cancelled };

    // Why a picture could not become an attachment.
    struct Failure {
        int index = -1;
        QString path;
        // Empty: the picture could not be read or written; else what the file is instead of a
        // picture ("folder", "named pipe", ...).
        QString notAPicture;
    };

    // core resizes the pictures and must outlive this object.
    PicturePreparation(BC_PluginCore* core, std::vector<PictureJob> jobs, Limits limits,
                       QObject* parent = nullptr);
    // Stops every running picture and waits for it; no signal is sent any more.
    ~PicturePreparation() override;

    void start();
    // Schedules nothing more and stops the running pictures; finished() follows once none runs.
    void cancel();

    int count() const { return int(mJobs.size()); }
    int finishedCount() const { return mFinished; }
    Outcome outcome() const { return mOutcome; }
    bool isRunning() const { return mOutcome == Outcome::Running && mStarted; }
    // Prepared: one path a picture, in selection order, and their total size on disk.
    const QStringList& paths() const { return mPaths; }
    quint64 totalBytes() const { return mTotal; }
    const Failure& failure() const { return mFailure; }

Q_SIGNALS:
    void pictureFinished(int finished, int count);
    void finished();

private:
    struct Slot;
    class PictureTask;

    void scheduleMore();
    Q_INVOKABLE void pictureDone(int index);
    void settle();
    void stopFrom(int index);

    BC_PluginCore* mCore;
    std::vector<PictureJob> mJobs;
    std::vector<std::shared_ptr<Slot>> mSlots;
    Limits mLimits;
    QThreadPool mPool;
    int mNextToStart = 0;
    int mNextInOrder = 0; // every picture before it has succeeded
    int mRunning = 0;
    quint64 mMemoryInUse = 0;
    int mFinished = 0;
    int mLastIndexWanted; // pictures after a known failure are not needed
    bool mStarted = false;
    bool mCancelled = false;
    Outcome mOutcome = Outcome::Running;
    QStringList mPaths;
    quint64 mTotal = 0;
    Failure mFailure;
};
