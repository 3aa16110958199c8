// The numbers under the progress bar while a message goes out, from recorded series of
// data-sent events: bytes of the total, the time left at the rate of the last seconds.

#include "SendProgress.h"

#include <QtTest>

namespace {

constexpr quint64 kMiB = 1024 * 1024;

struct Event {
    qint64 at; // ms since the send started
    quint64 bytes;
};
using Series = QVector<Event>;

// Blocks of bytesPerSecond / 10 every 100 ms from `from` (exclusive) to `to` (inclusive).
Series steady(qint64 from, qint64 to, double bytesPerSecond) {
    Series series;
    for (qint64 at = from + 100; at <= to; at += 100)
        series << Event{at, quint64(bytesPerSecond / 10)};
    return series;
}

} // namespace

Q_DECLARE_METATYPE(Series)

class SendProgressTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textFromRecordedEvents_data() {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<Series>("events");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("text");

        const quint64 total = quint64(20.1 * kMiB);
        QTest::newRow("connecting, nothing sent")
            << total << Series{} << qint64(1500) << QStringLiteral("0 KB of 20.1 MB");
        // The login took two seconds; the first second of data gives no time yet.
        QTest::newRow("first second of data")
            << total << steady(2000, 2900, 1.0 * kMiB) << qint64(2900)
            << QStringLiteral("922 KB of 20.1 MB");
        // 1 MB/s from the first byte: 12.4 MB sent, 7.7 MB to go.
        QTest::newRow("steady rate")
            << total << (Series{{2000, 0}} << steady(2000, 14400, 1.0 * kMiB)) << qint64(14400)
            << QStringLiteral("12.4 MB of 20.1 MB · about 8 s left");
        // Slow at first, then four times faster: the time left follows the last seconds.
        QTest::newRow("rate of the last seconds")
            << total
            << (Series{{0, 0}} << steady(0, 8000, 0.5 * kMiB) << steady(8000, 12000, 2.0 * kMiB))
            << qint64(12000) << QStringLiteral("12.0 MB of 20.1 MB · about 4 s left");
        QTest::newRow("minutes") << quint64(20 * kMiB)
                                 << (Series{{0, 0}} << steady(0, 5000, 0.1 * kMiB)) << qint64(5000)
                                 << QStringLiteral("512 KB of 20.0 MB · about 3 min left");
        // Whatever the blocks add up to, the count never runs past the message.
        QTest::newRow("all sent") << quint64(3 * kMiB)
                                  << (Series{{0, 0}} << steady(0, 4000, 1.0 * kMiB)) << qint64(4000)
                                  << QStringLiteral("3.0 MB of 3.0 MB");
    }
    void textFromRecordedEvents() {
        QFETCH(quint64, total);
        QFETCH(Series, events);
        QFETCH(qint64, now);
        QFETCH(QString, text);
        SendProgress progress;
        progress.start(total, 0);
        for (const Event& event : events)
            progress.addSent(event.bytes, event.at);
        QCOMPARE(progress.text(now), text);
    }

    // A stall lowers the rate, so the time left grows while nothing moves.
    void stallRaisesTheTimeLeft() {
        SendProgress progress;
        progress.start(10 * kMiB, 0);
        for (const Event& event : steady(0, 4000, 1.0 * kMiB))
            progress.addSent(event.bytes, event.at);
        const QString moving = progress.text(4000);
        const QString stalled = progress.text(6000);
        QCOMPARE(moving, QStringLiteral("4.0 MB of 10.0 MB · about 6 s left"));
        QCOMPARE(stalled, QStringLiteral("4.0 MB of 10.0 MB · about 18 s left"));
    }
};

QTEST_GUILESS_MAIN(SendProgressTest)
#include "tst_send_progress.moc"
