#include "PicturePreparation.h"

#include "core/FileKind.h"
#include "core/SystemLog.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <pthread.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define TESSARO_TSAN_ANNOTATIONS 1
#endif
#endif

namespace {

// Qt is not built with ThreadSanitizer, so it cannot see how QThreadPool hands a task to a
// worker; these two tell it, around that hand-over only, and are nothing in other builds.
#ifdef TESSARO_TSAN_ANNOTATIONS
char gTaskHandOver;
#endif
void taskHandedOver() {
#ifdef TESSARO_TSAN_ANNOTATIONS
    __tsan_release(&gTaskHandOver);
#endif
}
void taskReceived() {
#ifdef TESSARO_TSAN_ANNOTATIONS
    __tsan_acquire(&gTaskHandOver);
#endif
}

constexpr quint64 kMemoryBudget = quint64(1) << 30; // 1 GiB

// What stands at path when it is there and is not a regular file, in words for the alert.
QString notAPictureKind(const QString& path) {
    switch (tessaro::fileKindAt(path).kind) {
    case tessaro::FileKind::Folder:
        return QStringLiteral("folder");
    case tessaro::FileKind::NamedPipe:
        return QStringLiteral("named pipe");
    case tessaro::FileKind::Device:
        return QStringLiteral("device");
    case tessaro::FileKind::Socket:
        return QStringLiteral("socket");
    case tessaro::FileKind::Other:
        return QStringLiteral("special file");
    case tessaro::FileKind::Missing:
    case tessaro::FileKind::Unreadable:
    case tessaro::FileKind::Regular:
        return QString();
    }
    return QString();
}

} // namespace

// One picture's state, shared with the worker that prepares it.
struct PicturePreparation::Slot {
    BC_ResizeRequest request; // its stop points at stop below
    bool removeDetails = false;
    std::atomic<bool> stop{false};
    // The worker's result, written before it sets done and read here only after done.
    std::atomic<bool> done{false};
    std::optional<QString> attachment;
    quint64 bytes = 0;
    QString notAPicture;

    void prepare(BC_PluginCore* core) {
        QString path = request.path;
        notAPicture = notAPictureKind(path);
        if (!notAPicture.isEmpty()) {
            tessaro::logLine(
                QStringLiteral("'%1' is a %2, not a picture file").arg(path, notAPicture));
            return;
        }
        if (request.maxSize != 0.0f) {
            const std::optional<QString> resized = core->resizeSaveAndReturnPath(request);
            if (!resized)
                return;
            path = *resized;
        }
        // On the worker too: exiftool takes a moment for each picture.
        if (removeDetails) {
            const std::optional<QStringList> cleaned =
                core->removeLocationAndCameraDetails(QStringList{path});
            if (!cleaned)
                return;
            path = cleaned->first();
        }
        const std::optional<quint64> size = tessaro::fileSizeOnDisk(path);
        if (!size) {
            tessaro::logLine(QStringLiteral("Could not find picture file '%1'").arg(path));
            return;
        }
        bytes = *size;
        attachment = path;
    }
};

// One picture's work on a worker thread.
class PicturePreparation::PictureTask : public QRunnable {
public:
    PictureTask(PicturePreparation* owner, BC_PluginCore* core, std::shared_ptr<Slot> slot,
                int index)
        : mOwner(owner), mCore(core), mSlot(std::move(slot)), mIndex(index) {}

    void run() override {
        taskReceived();
        // So that a look at the process's threads tells ours apart.
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        mSlot->prepare(mCore);
        // The result travels in the slot; the call only says which one is ready.
        mSlot->done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(mOwner, "pictureDone", Qt::QueuedConnection, Q_ARG(int, mIndex));
    }

private:
    PicturePreparation* mOwner; // waits for this task before it goes
    BC_PluginCore* mCore;
    std::shared_ptr<Slot> mSlot;
    int mIndex;
};

PicturePreparation::Limits PicturePreparation::defaultLimits() {
    return {std::max(1, QThread::idealThreadCount()), kMemoryBudget};
}

PicturePreparation::PicturePreparation(BC_PluginCore* core, std::vector<PictureJob> jobs,
                                       Limits limits, QObject* parent)
    : QObject(parent), mCore(core), mJobs(std::move(jobs)), mLimits(limits),
      mLastIndexWanted(int(mJobs.size()) - 1) {
    mLimits.workers = std::max(1, mLimits.workers);
    mPool.setMaxThreadCount(mLimits.workers);
    for (const PictureJob& job : mJobs) {
        auto slot = std::make_shared<Slot>();
        slot->request = job.resize;
        slot->removeDetails = job.removeDetails;
        slot->request.stop = &slot->stop;
        mSlots.push_back(std::move(slot));
    }
}

PicturePreparation::~PicturePreparation() {
    blockSignals(true);
    mCancelled = true;
    stopFrom(0);
    mPool.waitForDone();
    if (mStarted)
        BC_PluginCore::setResizeThreadsPerPicture(0);
}

void PicturePreparation::start() {
    if (mStarted)
        return;
    mStarted = true;
    // libvips' own threads for each picture: enough that the pictures running at once fill
    // the cores, and no more.
    quint64 largest = 0;
    int resized = 0;
    for (const PictureJob& job : mJobs) {
        if (job.resize.maxSize != 0.0f) {
            largest = std::max(largest, BC_PluginCore::resizeWorkingSetBytes(job.pixels));
            ++resized;
        }
    }
    if (resized > 0) {
        const quint64 fit = largest > 0 ? mLimits.memoryBudget / largest : quint64(resized);
        const int atOnce =
            int(std::clamp<quint64>(fit, 1, quint64(std::min(mLimits.workers, resized))));
        const int cores = std::max(1, QThread::idealThreadCount());
        BC_PluginCore::setResizeThreadsPerPicture((cores + atOnce - 1) / atOnce);
    }
    scheduleMore();
    settle(); // nothing to prepare ends at once
}

void PicturePreparation::cancel() {
    if (!mStarted || mOutcome != Outcome::Running || mCancelled)
        return;
    mCancelled = true;
    stopFrom(0);
    settle();
}

void PicturePreparation::stopFrom(int index) {
    for (size_t i = size_t(std::max(0, index)); i < mSlots.size(); ++i)
        mSlots[i]->stop.store(true, std::memory_order_relaxed);
}

void PicturePreparation::scheduleMore() {
    while (!mCancelled && mNextToStart <= mLastIndexWanted && mRunning < mLimits.workers) {
        const PictureJob& job = mJobs[size_t(mNextToStart)];
        const quint64 need =
            job.resize.maxSize != 0.0f ? BC_PluginCore::resizeWorkingSetBytes(job.pixels) : 0;
        // A picture waits for room in the budget; alone, it runs whatever its size.
        if (mRunning > 0 && mMemoryInUse + need > mLimits.memoryBudget)
            return;
        const int index = mNextToStart++;
        ++mRunning;
        mMemoryInUse += need;
        auto* task = new PictureTask(this, mCore, mSlots[size_t(index)], index);
        taskHandedOver();
        mPool.start(task); // the pool deletes it
    }
}

void PicturePreparation::pictureDone(int index) {
    Slot& slot = *mSlots[size_t(index)];
    if (!slot.done.load(std::memory_order_acquire))
        return;
    const PictureJob& job = mJobs[size_t(index)];
    --mRunning;
    mMemoryInUse -=
        job.resize.maxSize != 0.0f ? BC_PluginCore::resizeWorkingSetBytes(job.pixels) : 0;
    ++mFinished;
    if (!slot.attachment && index < mLastIndexWanted) {
        // Nothing after a failing picture can matter any more.
        mLastIndexWanted = index;
        stopFrom(index + 1);
    }
    if (!mCancelled && mOutcome == Outcome::Running)
        Q_EMIT pictureFinished(mFinished, count());
    settle();
    if (mOutcome == Outcome::Running)
        scheduleMore();
}

void PicturePreparation::settle() {
    if (!mStarted || mOutcome != Outcome::Running)
        return;
    while (!mCancelled && mNextInOrder < count() && mSlots[size_t(mNextInOrder)]->done.load()) {
        const Slot& slot = *mSlots[size_t(mNextInOrder)];
        if (!slot.attachment)
            break;
        mPaths << *slot.attachment;
        mTotal += slot.bytes;
        ++mNextInOrder;
    }
    Outcome outcome = Outcome::Running;
    if (mCancelled)
        outcome = Outcome::Cancelled;
    else if (mNextInOrder == count())
        outcome = Outcome::Prepared;
    else if (mSlots[size_t(mNextInOrder)]->done.load())
        outcome = Outcome::Failed; // every picture before it has succeeded
    // Stopped pictures still hold the core; the outcome waits for them.
    if (outcome == Outcome::Running || mRunning > 0)
        return;
    if (outcome == Outcome::Failed) {
        const Slot& slot = *mSlots[size_t(mNextInOrder)];
        mFailure = {mNextInOrder, slot.request.path, slot.notAPicture};
    }
    if (outcome != Outcome::Prepared) {
        mPaths.clear();
        mTotal = 0;
    }
    mOutcome = outcome;
    BC_PluginCore::setResizeThreadsPerPicture(0);
    Q_EMIT finished();
}
