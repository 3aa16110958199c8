// Contacts benchmark: a feed of 27 pages of 2000 entries from the local feed peer, fetched,
// parsed, sorted and listed, against Python's xml.etree.ElementTree parsing and sorting the same
// bytes. Prints times, their ratios and peak memory against the feed's size.
//
// usage: bench_contacts [runs]   (default 5; QT_QPA_PLATFORM=offscreen is set if unset)

#include "BC_ContactsController.h"
#include "ProcessMemory.h"
#include "feed/ContactsFeedClient.h"
#include "support/PeerProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kPages = 27;
constexpr int kEntriesPerPage = 2000;

struct Figures {
    double best = 1e9;
    double median = 0;
    qint64 peakGrowth = 0; // bytes over the resident size before the first run
    qint64 processPeak = 0;
    qsizetype rows = 0;
};

Figures measure(int runs, const std::function<qsizetype()>& work) {
    Figures figures;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        resetPeak();
        const qint64 before = statusBytes("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        figures.rows = work();
        times.push_back(timer.nsecsElapsed() / 1e9);
        if (run == 0) {
            figures.processPeak = statusBytes("VmHWM:");
            figures.peakGrowth = figures.processPeak - before;
        }
    }
    std::sort(times.begin(), times.end());
    figures.best = times.front();
    figures.median = times[times.size() / 2];
    return figures;
}

} // namespace

// Receives the client's callbacks for the benchmark.
class BenchDelegate : public QObject {
    Q_OBJECT
public:
    std::shared_ptr<ContactsFeed> feed;
    QString failure;
    QEventLoop loop;

public Q_SLOTS:
    void didFinish(ContactsFeedTicket*, std::shared_ptr<ContactsFeed> fetched) {
        feed = std::move(fetched);
        loop.quit();
    }
    void didFail(ContactsFeedTicket*, const ContactsFeedError& error) {
        failure = error.description;
        loop.quit();
    }
};

static std::shared_ptr<ContactsFeed> fetchWholeFeed() {
    ContactsFeedClient client;
    client.setUserAgent(QStringLiteral("bench"));
    client.setShouldFollowNextLinks(true);
    client.setServiceVersion(QStringLiteral("2.0"));
    client.setAuthorizationToken(QStringLiteral("bench-token"));
    ContactsQuery query(ContactsQuery::contactsFeedUrl(
        QUrl(qEnvironmentVariable("TESSARO_CONTACTS_URL")), QStringLiteral("thin")));
    query.setMaxResults(kContactsMaxResults);
    BenchDelegate delegate;
    client.fetchFeed(query, &delegate, "didFinish", "didFail");
    delegate.loop.exec();
    if (!delegate.failure.isEmpty()) {
        std::fprintf(stderr, "fetch failed: %s\n", qPrintable(delegate.failure));
        std::exit(1);
    }
    return delegate.feed;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir pagesFolder;
    PeerProcess peer(QStringLiteral("feed_server.py"),
                     {QStringLiteral("--generate"), QString::number(kPages * kEntriesPerPage),
                      QStringLiteral("--page-size"), QString::number(kEntriesPerPage),
                      QStringLiteral("--dump"), pagesFolder.path()});
    if (!peer.isReady()) {
        std::fprintf(stderr, "feed peer: %s\n", qPrintable(peer.errorText()));
        return 1;
    }
    qputenv("TESSARO_CONTACTS_URL", peer.baseUrl().toUtf8());
    qputenv("TESSARO_CA_FILE", peer.caFile().toUtf8());

    const QStringList pageFiles =
        QDir(pagesFolder.path()).entryList({QStringLiteral("page-*.xml")}, QDir::Files, QDir::Name);
    qint64 feedBytes = 0;
    for (const QString& name : pageFiles)
        feedBytes += QFileInfo(pagesFolder.filePath(name)).size();
    const double feedMiB = feedBytes / 1048576.0;
    std::printf("feed: %lld pages, %d entries, %lld bytes (%.1f MiB)\n",
                qlonglong(pageFiles.size()), kPages * kEntriesPerPage, qlonglong(feedBytes),
                feedMiB);

    // Python first, so that its figure does not wait on ours.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TESSARO_BENCH_SOURCE_DIR "/etree_baseline.py"), pagesFolder.path(),
                  QString::number(runs)});
    python.waitForFinished(-1);
    const QJsonObject baseline = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const double pythonBest = baseline.value(QStringLiteral("best")).toDouble();
    std::printf("python xml.etree.ElementTree, same bytes (parse, sort, list): best %.3f s, "
                "median %.3f s, %d rows, peak RSS %.1f MiB\n",
                pythonBest, baseline.value(QStringLiteral("median")).toDouble(),
                baseline.value(QStringLiteral("rows")).toInt(),
                baseline.value(QStringLiteral("peak_rss_kib")).toDouble() / 1024.0);

    // Ours, the way the picker gets its list: fetched from the peer page by page, parsed as it
    // arrives, sorted, listed as recipient strings. Memory is measured here, in a fresh process.
    QStringList list;
    const Figures fetched = measure(runs, [&list] {
        const std::shared_ptr<ContactsFeed> feed = fetchWholeFeed();
        list = contactsArrayFromFeed(*feed);
        return list.size();
    });
    // Ours on the same bytes in memory: the like-for-like comparison with the baseline. The
    // pages are read only now, so that they do not count in the fetch's memory.
    QList<QByteArray> pages;
    for (const QString& name : pageFiles) {
        QFile file(pagesFolder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            pages << file.readAll();
    }
    const Figures inMemory = measure(runs, [&pages] {
        ContactsFeed feed;
        for (const QByteArray& page : pages) {
            ContactsFeedParser parser;
            parser.addData(page);
            parser.finish();
            feed.entries.append(parser.takeEntries());
        }
        return contactsArrayFromFeed(feed).size();
    });
    // The picker's whole first showing: fetch, lists, column width, tables, sheet.
    const Figures picker = measure(std::min(runs, 3), [] {
        QWidget host;
        host.show();
        BC_ContactsController controller(QStringLiteral("bench-token"), nullptr, &host);
        controller.setRecipientsArray({});
        controller.showWindow();
        const qsizetype rows = controller.contactsSheetContactsTable->model()->rowCount();
        controller.window()->hide();
        return rows;
    });

    const auto report = [&](const char* what, const Figures& f) {
        std::printf("%s: best %.3f s, median %.3f s, %lld rows; ratio to python (best) %.2f\n",
                    what, f.best, f.median, qlonglong(f.rows), f.best / pythonBest);
    };
    report("ours, fetched from the peer over HTTPS (fetch, parse, sort, list)", fetched);
    report("ours, same bytes in memory (parse, sort, list)", inMemory);
    report("ours, the picker's first showing (fetch, lists, widths, table, sheet)", picker);
    std::printf("peak memory, fetch and list: %.1f MiB over the resident size before it "
                "(%.2f x feed), process peak %.1f MiB (%.2f x feed)\n",
                fetched.peakGrowth / 1048576.0, double(fetched.peakGrowth) / feedBytes,
                fetched.processPeak / 1048576.0, double(fetched.processPeak) / feedBytes);
    std::printf("goals: time within 1.5 x python: %s; peak memory under 4 x feed: %s\n",
                fetched.best <= 1.5 * pythonBest ? "met" : "NOT met",
                fetched.processPeak < 4 * feedBytes ? "met" : "NOT met");
    if (fetched.rows != baseline.value(QStringLiteral("rows")).toInt()) {
        std::fprintf(stderr, "row counts differ: ours %lld, python %d\n", qlonglong(fetched.rows),
                     baseline.value(QStringLiteral("rows")).toInt());
        return 1;
    }
    return 0;
}

#include "bench_contacts.moc"
