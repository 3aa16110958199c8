// Recipient field split: a field of 10,000 recipients (typed, and as the contacts picker writes
// them) and a field of 200 doubled commas must each split in under 50 ms.

#include "RecipientParser.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kGoalMs = 50.0;
constexpr int kRounds = 21;

struct Result {
    double medianMs = 0;
    double worstMs = 0;
    qsizetype recipients = 0;
    bool fellBack = false;
};

// Times kRounds splits of one field, each on a fresh timer, and keeps the recipient count of the
// last round.
Result measure(const QString& field) {
    std::vector<double> times;
    Result result;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QStringList recipients = tessaro::recipients::recipientsFromText(field);
        // Read while the list is still alive, so freeing its strings is not part of the round's
        // time. Nanoseconds over 1e6 give milliseconds.
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        result.recipients = recipients.size();
    }
    // Called once, after the timed rounds and only for its flag, so it adds nothing to the
    // figures.
    tessaro::recipients::splitAtSeparatorCommas(field, &result.fellBack);
    std::sort(times.begin(), times.end());
    // With 21 rounds the sorted index is 10, which leaves ten rounds on each side.
    result.medianMs = times[times.size() / 2];
    result.worstMs = times.back();
    return result;
}

} // namespace

int main() {
    QStringList typed, picker;
    for (int i = 0; i < 10000; ++i) {
        typed << QStringLiteral("friend%1@example.com").arg(i);
        // The quoted name has a comma of its own: of the 19,999 commas in the joined field only
        // 9,999 stand between recipients.
        picker << QStringLiteral("\"Friend %1, Jr.\" <friend%1@example.com>").arg(i);
    }
    QString doubled;
    for (int i = 0; i < 200; ++i)
        doubled += QStringLiteral("ab,,");

    const std::pair<const char*, QString> fields[] = {
        {"10,000 recipients typed, \", \" between", typed.join(QStringLiteral(", "))},
        {"10,000 recipients in the picker's form", picker.join(QStringLiteral(","))},
        {"200 doubled commas", doubled},
    };
    bool ok = true;
    std::printf("Recipient split, %d rounds each (goal: under %.0f ms)\n", kRounds, kGoalMs);
    for (const auto& [name, field] : fields) {
        const Result r = measure(field);
        // The slowest round decides, not the median, so a single round of 50 ms or more fails the
        // field.
        const bool met = r.worstMs < kGoalMs;
        ok = ok && met;
        std::printf("  %-42s %7lld chars  median %6.2f ms  worst %6.2f ms  %lld recipients%s  %s\n",
                    name, qlonglong(field.size()), r.medianMs, r.worstMs, qlonglong(r.recipients),
                    r.fellBack ? "  (ICU ran out of time; linear reading)" : "",
                    met ? "ok" : "TOO SLOW");
    }
    return ok ? 0 : 1;
}
