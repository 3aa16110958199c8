#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <utility>

// The numbers of a send in progress: bytes sent of the message's size, and the time left at
// the rate of the last few seconds. Times are milliseconds of any steady clock.
class SendProgress {
public:
    void start(quint64 totalBytes, qint64 now);
    void addSent(quint64 bytes, qint64 now);

    quint64 sentBytes() const { return mSent; }
    // "12.4 MB of 20.1 MB · about 8 s left"; no time left before a second of data has passed.
    QString text(qint64 now) const;

private:
    quint64 mTotal = 0;
    quint64 mSent = 0;
    qint64 mFirstData = -1;
    std::deque<std::pair<qint64, quint64>> mRecent; // (time, bytes sent by then)
};

// The rate is taken over this much of the latest sending.
inline constexpr qint64 kSendRateWindowMs = 3000;
// Before this much sending the rate says too little to promise a time.
inline constexpr qint64 kSendRateWarmUpMs = 1000;
