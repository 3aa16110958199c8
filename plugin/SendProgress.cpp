#include "SendProgress.h"

#include "SizeText.h"
#include "exportplugin/HostLocalization.h"

#include <cmath>

void SendProgress::start(quint64 totalBytes, qint64 now) {
    mTotal = totalBytes;
    mSent = 0;
    mFirstData = -1;
    mRecent.clear();
    mRecent.emplace_back(now, 0);
}

void SendProgress::addSent(quint64 bytes, qint64 now) {
    if (mFirstData < 0) {
        mFirstData = now;
        // The wait for the connection and the login is no part of the rate.
        mRecent.clear();
        mRecent.emplace_back(now, mSent);
    }
    mSent = std::min(mTotal, mSent + bytes);
    mRecent.emplace_back(now, mSent);
    // Keep one sample at or before the window's start as the rate's base.
    while (mRecent.size() > 2 && mRecent[1].first <= now - kSendRateWindowMs)
        mRecent.pop_front();
}

QString SendProgress::text(qint64 now) const {
    const QString amounts =
        hostLocalized("%1 of %2").arg(shortSizeText(mSent), shortSizeText(mTotal));
    if (mFirstData < 0 || now - mFirstData < kSendRateWarmUpMs || mSent >= mTotal)
        return amounts;
    // The rate of the window that ends now, so a stall shows as a slower rate.
    auto base = mRecent.front();
    for (const auto& sample : mRecent) {
        if (sample.first > now - kSendRateWindowMs)
            break;
        base = sample;
    }
    const auto [baseTime, baseSent] = base;
    const qint64 span = now - baseTime;
    if (span <= 0 || mSent <= baseSent)
        return amounts;
    const double bytesPerMs = double(mSent - baseSent) / double(span);
    const qint64 seconds =
        std::max<qint64>(1, std::llround(double(mTotal - mSent) / bytesPerMs / 1000.0));
    const QString left = seconds < 60
                             ? hostLocalized("about %1 s left").arg(seconds)
                             : hostLocalized("about %1 min left").arg(std::llround(seconds / 60.0));
    return amounts + QStringLiteral(" · ") + left;
}
