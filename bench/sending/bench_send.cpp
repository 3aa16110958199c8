// Wall time and peak memory of one send: compose 20 MiB of attachments and send them to the
// local SMTPS peer (python3-aiosmtpd), against curl uploading the same message bytes to the same
// peer. Prints the figures and the ratios; the goals are ours within 1.1 x curl's wall time and
// a peak resident set within 3 x the encoded message size.
//
//   bench_send [runs]    (default 3; the median run counts)

#include "BC_Mailer.h"
#include "support/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Split over kFiles this gives 2,097,152 bytes a file. Keep the quotient a multiple of 4, because
// the files are filled in 32-bit words.
constexpr qsizetype kAttachmentTotal = 20 * 1024 * 1024; // the attachment limit
constexpr int kFiles = 10;
const QString kUser = QStringLiteral("tester@example.com");
const QString kPassword = QStringLiteral("app-password");

// Receives the mailer's notification. An empty name means that none has come yet, which is what
// main's wait loop tests. The slot's name is also passed to BC_Mailer as a string, so rename both
// together.
class Outcome : public QObject {
    Q_OBJECT
public:
    QString name;
public Q_SLOTS:
    void mailerDidPostNotification(const QString& outcome) { name = outcome; }
};

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process so far: it never
// falls between runs. RUSAGE_SELF leaves out child processes, so curl's memory does not count.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident set at this moment, in KiB. From a line such as "VmRSS:   5120 kB" the first six
// characters are cut, the rest is trimmed and its first word, 5120, is read. Answers 0 when no
// such line is found.
long currentRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Sorts its own copy, so the caller's list stays in run order. An even count takes the upper of
// the two middle values: index 2 of 4. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An argument that is zero, negative or not a number becomes 1, so the medians have at least
    // one value.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir folder;
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        // The buffer may start uninitialized because the fill below overwrites it whole: 2,097,152
        // / 4 = 524,288 words.
        QByteArray bytes(kAttachmentTotal / kFiles, Qt::Uninitialized);
        // The seed is fixed for each file, so the ten files differ from one another but are the
        // same in every execution of the benchmark.
        QRandomGenerator(uint(i + 1))
            .fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString path =
            folder.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        paths << path;
    }

    PeerProcess peer(QStringLiteral("smtp_server.py"));
    if (!peer.isReady()) {
        std::fprintf(stderr, "bench_send: %s\n", qPrintable(peer.errorText()));
        return 1;
    }
    qputenv("TESSARO_SMTP_HOST", "127.0.0.1");
    qputenv("TESSARO_SMTP_PORT", QByteArray::number(peer.port()));
    qputenv("TESSARO_CA_FILE", peer.caFile().toUtf8());

    MailerArguments args;
    args.senderAddress = kUser;
    args.password = kPassword;
    args.recipients = {QStringLiteral("a@example.com")};
    args.subject = QStringLiteral("Benchmark");
    args.body = QStringLiteral("Twenty mebibytes of pictures.\n");
    args.attachmentPaths = paths;

    // curl reads the account from a netrc file, not from its command line.
    const QString netrc = folder.filePath(QStringLiteral("netrc"));
    {
        QFile file(netrc);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                       .arg(kUser, kPassword)
                       .toUtf8());
    }
    const QString messageFile = folder.filePath(QStringLiteral("message.eml"));

    // Taken after the attachments are on disk and before the first mailer exists, as the figure to
    // set beside the peak.
    const long baseline = currentRssKiB();
    std::vector<double> ours;
    std::vector<double> composing;
    std::vector<double> theirs;
    qint64 size = 0;
    long peak = 0;
    // Turn about, so that a change in the machine's load falls on both alike.
    for (int run = 0; run < runs; ++run) {
        {
            // Declared before the mailer and so destroyed after it: the receiver outlives the
            // object that notifies it.
            Outcome outcome;
            QElapsedTimer clock;
            clock.start();
            auto mailer =
                std::make_unique<BC_Mailer>(&outcome, "mailerDidPostNotification", nullptr);
            mailer->sendEmail(args);
            // What sendEmail does before it returns is counted as composing; the clock runs on for
            // the total.
            composing.push_back(double(clock.nsecsElapsed()) / 1e6);
            // The rest of the send runs in this event loop, which sleeps between events. The loop
            // has no time limit and ends only when a notification sets the name.
            while (outcome.name.isEmpty())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            ours.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (outcome.name != QLatin1String(kMailerMessageSent)) {
                std::fprintf(stderr, "bench_send: send ended in %s\n", qPrintable(outcome.name));
                return 1;
            }
            size = mailer->smtpObject()->messageSize();
            peak = std::max(peak, peakRssKiB());
            // The first run's message is saved for curl, which uploads the same file in every run.
            // It is written after our clock was read.
            if (run == 0) {
                QFile file(messageFile);
                file.open(QIODevice::WriteOnly);
                file.write(mailer->smtpObject()->message().data);
            }
        }
        QProcess curl;
        QElapsedTimer clock;
        clock.start();
        // curl's time includes starting its process and reading the message from disk, but no
        // composing.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--ssl-reqd"),
                    QStringLiteral("--netrc-file"), netrc, QStringLiteral("--cacert"),
                    peer.caFile(), QStringLiteral("--login-options"), QStringLiteral("AUTH=LOGIN"),
                    QStringLiteral("--mail-from"), kUser, QStringLiteral("--mail-rcpt"),
                    QStringLiteral("a@example.com"), QStringLiteral("--upload-file"), messageFile,
                    QStringLiteral("smtps://127.0.0.1:%1").arg(peer.port())});
        curl.waitForFinished(600000);
        theirs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (curl.exitCode() != 0) {
            std::fprintf(stderr, "bench_send: curl failed: %s\n",
                         curl.readAllStandardError().constData());
            return 1;
        }
    }

    for (int run = 0; run < runs; ++run)
        std::printf("run %d: ours %.0f ms, curl %.0f ms\n", run + 1, ours[size_t(run)],
                    theirs[size_t(run)]);
    const double oursMs = median(ours);
    const double curlMs = median(theirs);
    std::printf("encoded message:       %lld bytes (%.1f MiB) from %lld bytes of attachments\n",
                static_cast<long long>(size), double(size) / 1048576.0,
                static_cast<long long>(kAttachmentTotal));
    std::printf("wall time, median of %d: ours %.0f ms (compose and send), curl %.0f ms (send)\n",
                runs, oursMs, curlMs);
    std::printf("  of which composing:  %.0f ms\n", median(composing));
    // Ours includes composing, curl's does not: 1,100 ms against 1,000 ms gives 1.100.
    std::printf("wall-time ratio:       %.3f (goal <= 1.1)\n", oursMs / curlMs);
    std::printf("peak resident set:     %.1f MiB (%.1f MiB before the first send)\n",
                double(peak) / 1024.0, double(baseline) / 1024.0);
    // The peak is in KiB and the size in bytes, hence the factor 1024: 61,440 KiB for a message of
    // 31,457,280 bytes gives 2.00.
    std::printf("peak / message size:   %.2f (goal <= 3)\n", double(peak) * 1024.0 / double(size));
    // The goals are only printed. A missed one still exits with 0, while a failed send or upload
    // has already returned 1.
    return 0;
}

#include "bench_send.moc"
