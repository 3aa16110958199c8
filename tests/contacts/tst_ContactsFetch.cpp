// The contacts fetch against the feed peer: what goes on the wire, paging, the parse, and every
// way a fetch can fail. The picker is driven with the real plug-in controller in a scripted host.

#include "BC_ContactsController.h"
#include "ContactsTestSupport.h"
#include "ProgressIndicator.h"
#include "TessaroController.h"
#include "support/ScriptedHost.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

namespace {

// A signed-in plug-in in a host window and a picker made as the controller makes it.
struct Session {
    // The plug-in is loaded before the picker is made, because the picker takes it as an argument
    // and its core supplies the version string that goes into the User-Agent header. No recipients
    // are set, and nothing is fetched until a test calls showWindow().
    explicit Session(const QString& token) {
        plugin = host.loadPlugin();
        picker = std::make_unique<BC_ContactsController>(token, plugin, host.window.get());
        picker->setVersionString(plugin->core()->versionStringInGoogleFormat());
        picker->setRecipientsArray({});
    }
    // Members are destroyed in reverse order, so the picker goes before the host whose window and
    // plug-in it was given. Declaring the host after the picker would turn that round. Session
    // does not delete the plug-in itself.
    ScriptedHost host;
    TessaroController* plugin = nullptr;
    std::unique_ptr<BC_ContactsController> picker;
};

// Builds the header from the running kernel's version, so the test holds on whatever machine it
// runs. A kernel version of "6.8.0-45-generic" gives "Linux/6.8.0", and a bare "6.8" gives
// "Linux/6.8.0" too.
QString expectedUserAgent(const QString& version) {
    const QRegularExpressionMatch release =
        QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"))
            .match(QSysInfo::kernelVersion());
    // An optional group that took no part in the match is captured as an empty string, as are all
    // groups when nothing matched, so a missing number becomes 0 and the header has three parts in
    // any case.
    const auto part = [&release](int n) {
        return release.captured(n).isEmpty() ? QStringLiteral("0") : release.captured(n);
    };
    return QStringLiteral("%1 TessaroFeed/1.0 Linux/%2.%3.%4 (gzip)")
        .arg(version, part(1), part(2), part(3));
}

// User plus system time of the whole process, with all its threads but without child processes.
// Only the difference between two calls is of use.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Path and query of the first request of a fetch. Later pages are asked for with the next link's
// own query, so this value fits a later request only where the link happens to repeat it.
const QString kFeedTarget = QStringLiteral("/m8/feeds/contacts/default/thin?max-results=2000");

} // namespace

// Each test starts its own FeedPeer and makes its Session after it, then compares what the picker
// holds with what the peer recorded. Since showWindow() returns only when the fetch is over, the
// results can be checked straight after the call without waiting.
class ContactsFetchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestOnTheWire();
    void pagingStopsAfterTwentySixNextLinks();
    void elementsAreReadByNamespace();
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row set up there, so the two names have to stay in step.
    void emptyBody_data();
    void emptyBody();
    void failures_data();
    void failures();
    void tokenTravelsOnlyOverHttps();
    void everyFetchHasItsOwnCookies();
    void waitSleepsWithTheProgressSheetUp();
};

void ContactsFetchTest::requestOnTheWire() {
    // Three pages; next links carry "v=" (so GData-Version is left out there) and text that must
    // reach the server exactly as the feed wrote it.
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--page-size"), QStringLiteral("6"),
                   QStringLiteral("--require-token"), QStringLiteral("tok-123"),
                   QStringLiteral("--next-extra"), QStringLiteral("v=3.0&state=a%2Fb+c")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(QStringLiteral("tok-123"));

    session.picker->showWindow();
    // The sheet is begun before the first showing returns.
    QVERIFY(session.picker->window()->isVisible());
    // With no search text the shown list and the full list are the same. The search filters only
    // contactsArray() and leaves contactsArrayFull() alone.
    QCOMPARE(session.picker->contactsArrayFull(), expectedPeopleContacts());
    QCOMPARE(session.picker->contactsArray(), expectedPeopleContacts());

    const QList<QJsonObject> requests = peer.requests();
    QCOMPARE(requests.size(), 3);
    // Pages of six make the second page start at entry 7 and the third at entry 13. The targets
    // are compared as raw text, so decoding "%2F" to a slash or re-encoding the plus sign on the
    // way would fail here.
    const QStringList targets = {
        kFeedTarget,
        QStringLiteral(
            "/m8/feeds/contacts/default/thin?max-results=2000&start-index=7&v=3.0&state=a%2Fb+c"),
        QStringLiteral(
            "/m8/feeds/contacts/default/thin?max-results=2000&start-index=13&v=3.0&state=a%2Fb+c")};
    const QString userAgent =
        expectedUserAgent(session.plugin->core()->versionStringInGoogleFormat());
    for (int i = 0; i < requests.size(); ++i) {
        const QJsonObject& request = requests.at(i);
        QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QVERIFY(request.value(QStringLiteral("tls")).toBool());
        QCOMPARE(request.value(QStringLiteral("target")).toString(), targets.at(i));
        QCOMPARE(requestHeader(request, QStringLiteral("User-Agent")), userAgent);
        // The first target has no "v=" in its query and needs the header; the two next links bring
        // "v=3.0" themselves. A header that was not sent compares equal to QString().
        QCOMPARE(requestHeader(request, QStringLiteral("GData-Version")),
                 i == 0 ? QStringLiteral("2.0") : QString());
        QCOMPARE(requestHeader(request, QStringLiteral("Accept")),
                 QStringLiteral("application/atom+xml, text/xml"));
        QCOMPARE(requestHeader(request, QStringLiteral("Content-Type")),
                 QStringLiteral("application/atom+xml; charset=utf-8"));
        QCOMPARE(requestHeader(request, QStringLiteral("Cache-Control")),
                 QStringLiteral("no-cache"));
        QCOMPARE(requestHeader(request, QStringLiteral("Authorization")),
                 QStringLiteral("GoogleLogin auth=tok-123"));
        // No conditional headers may go out: an answer of "not modified" would carry no feed to
        // read.
        QVERIFY(requestHeader(request, QStringLiteral("If-Modified-Since")).isNull());
        QVERIFY(requestHeader(request, QStringLiteral("If-None-Match")).isNull());
        // toInt() gives 0 for a missing header as well as for "0", so either form of a request
        // without a body passes.
        QCOMPARE(requestHeader(request, QStringLiteral("Content-Length")).toInt(), 0);
    }
    // Cookies set by one page go to the later pages of the same fetch.
    QVERIFY(requestHeader(requests.at(0), QStringLiteral("Cookie")).isNull());
    // The peer counts pages from 0 in its cookies, so the answer to requests.at(0) sets page0, and
    // that comes back with the second request.
    QCOMPARE(requestHeader(requests.at(1), QStringLiteral("Cookie")),
             QStringLiteral("page0=visited-0"));
    // By the third request two cookies are held. Each is looked for separately because their order
    // in the header is not part of what is tested.
    const QString third = requestHeader(requests.at(2), QStringLiteral("Cookie"));
    QVERIFY2(third.contains(QStringLiteral("page0=visited-0")) &&
                 third.contains(QStringLiteral("page1=visited-1")),
             qPrintable(third));
}

// Ninety entries in pages of three make 30 pages, more than the fetch will follow. The picker must
// open normally with what was read up to the limit, not treat the limit as an error.
void ContactsFetchTest::pagingStopsAfterTwentySixNextLinks() {
    FeedPeer peer({QStringLiteral("--generate"), QStringLiteral("90"),
                   QStringLiteral("--page-size"), QStringLiteral("3")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(QStringLiteral("tok"));

    session.picker->showWindow();
    QVERIFY(session.picker->window()->isVisible());

    const QList<QJsonObject> requests = peer.requests();
    // The first request plus 26 followed next links makes 27, so the last three pages are never
    // asked for.
    QCOMPARE(requests.size(), 27);
    for (int i = 0; i < requests.size(); ++i) {
        // These next links carry no "v=", so GData-Version goes out with every page here, unlike
        // in requestOnTheWire(). The page number, counted from 0, also shows that no page is
        // skipped or asked for twice.
        QCOMPARE(requests.at(i).value(QStringLiteral("page")).toInt(), i);
        QCOMPARE(requestHeader(requests.at(i), QStringLiteral("GData-Version")),
                 QStringLiteral("2.0"));
        QCOMPARE(requestHeader(requests.at(i), QStringLiteral("Authorization")),
                 QStringLiteral("GoogleLogin auth=tok"));
    }
    // The peer reports how many rows each page should yield, and the first 27 of its 30 counts are
    // added up. Using 27 times 3 instead would assume that each entry gives exactly one row.
    int expectedRows = 0;
    const QJsonArray rows = peer.readyInfo().value(QStringLiteral("rows_per_page")).toArray();
    QCOMPARE(rows.size(), 30);
    for (int page = 0; page < 27; ++page)
        expectedRows += rows.at(page).toInt();
    QCOMPARE(session.picker->contactsArrayFull().size(), expectedRows);

    // Sorted by plain code-unit order of the keys.
    const QStringList contacts = session.picker->contactsArrayFull();
    for (int i = 1; i < contacts.size(); ++i) {
        const auto key = [](const QString& s) {
            return (s.startsWith(QLatin1Char('"'))
                        ? s.mid(1, s.lastIndexOf(QStringLiteral("\" <")) - 1)
                        : s.mid(1, s.size() - 2))
                .normalized(QString::NormalizationForm_D);
        };
        // Equal neighbours are allowed, since a feed can hold the same contact twice. The
        // comparison is case-sensitive, so Z comes before a.
        QVERIFY2(key(contacts.at(i - 1)).compare(key(contacts.at(i))) <= 0,
                 qPrintable(contacts.at(i - 1) + QStringLiteral(" / ") + contacts.at(i)));
    }
}

// The expected list is the same as for the ordinary prefixes. A parser going by prefix would miss
// the real elements, and one going by local name alone would pick up the look-alikes.
void ContactsFetchTest::elementsAreReadByNamespace() {
    // Unusual prefixes, and look-alike title and email elements in other namespaces.
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--odd-prefixes")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(QStringLiteral("tok"));

    session.picker->showWindow();
    QCOMPARE(session.picker->contactsArrayFull(), expectedPeopleContacts());
}

void ContactsFetchTest::emptyBody_data() {
    // The fault is handed to the peer as page and mode, with pages counted from 1. The expected
    // list is the whole contents of the picker after the fetch.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expected");
    // No feed at all: the picker opens with no contacts.
    QTest::newRow("first page") << QStringLiteral("1:empty") << QStringList();
    // A later empty page ends the feed where it is.
    const QStringList firstPage = {
        QStringLiteral("<Alice@Example.org>"),
        QStringLiteral("\"Bob Builder\" <bob@example.com>"),
        QStringLiteral("\"M\u00fcller, Hans\" <hans.mueller@example.de>"),
        QStringLiteral("\"Zo\u00eb \\\"Zed\\\" Adams\" <zoe@example.net>"),
        QStringLiteral("\"anna Lower\" <anna@example.org>"),
        QStringLiteral("<emptytitle@example.com>")};
    QTest::newRow("second page") << QStringLiteral("2:empty") << firstPage;
}

// An empty body counts as the end of the feed and not as a failure: the picker opens, no alert
// appears, the progress sheet is gone, and pages read earlier are kept.
void ContactsFetchTest::emptyBody() {
    QFETCH(QString, fault);
    QFETCH(QStringList, expected);
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--page-size"), QStringLiteral("6"), QStringLiteral("--fault"),
                   fault});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(QStringLiteral("tok"));

    session.picker->showWindow();
    QVERIFY(session.picker->window()->isVisible());
    QVERIFY(session.host.visibleAlerts().isEmpty());
    QVERIFY(!session.plugin->progressSheet->isVisible());
    QCOMPARE(session.picker->contactsArrayFull(), expected);
    // The column width is that of the widest contact, and with no contacts it has to come out as
    // 0.
    if (expected.isEmpty())
        QCOMPARE(session.picker->contactsColumnWidth(), 0);
}

// The request count includes the request that failed. The description is a piece of text that must
// appear in the second log line, which tells apart failures that show the user the same alert.
void ContactsFetchTest::failures_data() {
    QTest::addColumn<QStringList>("peerArgs");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("requestCount");
    QTest::addColumn<QString>("description");

    const QStringList sixPerPage = {QStringLiteral("--page-size"), QStringLiteral("6")};
    // Pages of six give the fixture three pages, so "3:500" lets two pages succeed before the
    // error and the row expects three requests.
    const auto fault = [&sixPerPage](const char* pageAndMode) {
        return sixPerPage +
               QStringList{QStringLiteral("--fault"), QString::fromLatin1(pageAndMode)};
    };
    // Makes the peer write its next links with another base. The "{port}" in some of the rows is
    // passed on just as written.
    const auto nextBase = [&sixPerPage](const char* base) {
        return sixPerPage + QStringList{QStringLiteral("--next-base"), QString::fromLatin1(base)};
    };
    // The plain literals end up in QString columns because Qt Test turns a const char* into a
    // QString when it is streamed into a row.
    QTest::newRow("first page 500") << fault("1:500") << "tok" << 1 << "500";
    QTest::newRow("third page 500") << fault("3:500") << "tok" << 3 << "500";
    QTest::newRow("token refused")
        << QStringList{QStringLiteral("--require-token"), QStringLiteral("other")} << "tok" << 1
        << "401";
    QTest::newRow("not XML") << fault("1:garbage") << "tok" << 1 << "unreadable feed";
    QTest::newRow("XML but no feed") << fault("1:notfeed") << "tok" << 1 << "no Atom feed";
    QTest::newRow("cut short") << fault("1:truncated") << "tok" << 1 << "unreadable feed";
    QTest::newRow("silent first page") << fault("1:silent") << "tok" << 1 << "time-out";
    QTest::newRow("silent later page") << fault("2:silent") << "tok" << 2 << "time-out";
    // The three next-link rows change the host name, the port and the scheme in turn, and each
    // must be refused before a second request is sent. The name localhost is refused even where it
    // leads to the same machine, since the text of the host differs from 127.0.0.1.
    QTest::newRow("next link to another host")
        << nextBase("https://localhost:{port}") << "tok" << 1 << "another host";
    QTest::newRow("next link to another port")
        << nextBase("https://127.0.0.1:1") << "tok" << 1 << "another host";
    QTest::newRow("next link to another scheme")
        << nextBase("http://127.0.0.1:{port}") << "tok" << 1 << "another host";
    // The redirect is not followed: the 302 status is itself the failure, and no second request
    // goes out.
    QTest::newRow("redirect to another host") << fault("1:redirect") << "tok" << 1 << "302";
}

// Runs one row of failures_data() twice through the same picker. The first showing checks the
// state, the log, the alert and the requests; the second checks that the failure leaves the picker
// able to try again.
void ContactsFetchTest::failures() {
    QFETCH(QStringList, peerArgs);
    QFETCH(QString, token);
    QFETCH(int, requestCount);
    QFETCH(QString, description);
    FeedPeer peer(
        QStringList{QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json"))} +
        peerArgs);
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(token);

    QString log;
    {
        // The capture lasts only for this block, so the text is copied out before it ends and
        // later test output goes to the real stderr.
        StderrCapture capture;
        session.picker->showWindow();
        log = capture.text();
    }
    QVERIFY(session.picker->contactsOperationTerminated());
    QVERIFY(!session.picker->window()->isVisible());
    QVERIFY(!session.plugin->progressSheet->isVisible());
    // This holds for failures on a later page too: with "3:500" the contacts of the first two good
    // pages are dropped, not shown as if they were the full list.
    QVERIFY(session.picker->contactsArrayFull().isEmpty());

    // The two log lines, in order, and never the token.
    const QStringList lines = log.split(QLatin1Char('\n'));
    // indexOf() with a regular expression must match a whole line, hence the ".+" at the end. It
    // gives -1 when there is no such line, which is checked before the line after it is read.
    const qsizetype first =
        lines.indexOf(QRegularExpression(QStringLiteral("^GData contacts error, ticket: .+")));
    QVERIFY2(first >= 0, qPrintable(log));
    QVERIFY2(first + 1 < lines.size() &&
                 lines.at(first + 1).startsWith(QStringLiteral("Feed Description: ")),
             qPrintable(log));
    QVERIFY2(lines.at(first + 1).contains(description), qPrintable(lines.at(first + 1)));
    // "tok" is short enough to turn up inside ordinary words such as "token", so it is looked for
    // together with "auth=". An empty token is left out because every string contains the empty
    // string.
    if (!token.isEmpty())
        QVERIFY(!log.contains(token == QStringLiteral("tok") ? QStringLiteral("auth=tok") : token));

    const QList<QMessageBox*> alerts = session.host.visibleAlerts();
    QCOMPARE(alerts.size(), 1);
    QMessageBox* alert = alerts.first();
    QCOMPARE(alert->text(), QStringLiteral("GData Error"));
    QCOMPARE(alert->informativeText(),
             QStringLiteral("Your Gmail Contacts could not be retrieved."));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    // The alert belongs to the host window, since the picker's own window is not showing at this
    // point.
    QCOMPARE(alert->parentWidget(), session.host.window.get());

    // Nothing went anywhere but the host the fetch began with.
    const QList<QJsonObject> requests = peer.requests();
    QCOMPARE(requests.size(), requestCount);
    for (const QJsonObject& request : requests) {
        QCOMPARE(requestHeader(request, QStringLiteral("Host")),
                 QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        QCOMPARE(requestHeader(request, QStringLiteral("Authorization")),
                 token.isEmpty() ? QString() : QStringLiteral("GoogleLogin auth=") + token);
    }

    // Dismissed, the alert runs nothing; a later showing asks the feed again.
    alert->buttons().first()->click();
    // Closing the alert may take a turn of the event loop, so the condition is tried repeatedly
    // rather than once.
    QTRY_VERIFY(session.host.visibleAlerts().isEmpty());
    session.picker->showWindow();
    // The peer's list keeps growing over both showings. A row with three requests must now stand
    // at six, which shows that the second fetch began again at page one.
    QCOMPARE(peer.requests().size(), 2 * requestCount);
    QCOMPARE(session.host.visibleAlerts().size(), 1);
    QVERIFY(!session.picker->window()->isVisible());
}

void ContactsFetchTest::tokenTravelsOnlyOverHttps() {
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--plain")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    const int plainPort = peer.readyInfo().value(QStringLiteral("plain_port")).toInt();
    // Points the fetch at the peer's unencrypted port. It is set before either Session is made.
    qputenv("TESSARO_CONTACTS_URL", QStringLiteral("http://127.0.0.1:%1").arg(plainPort).toUtf8());

    {
        Session session(QStringLiteral("secret-token"));
        StderrCapture capture;
        session.picker->showWindow();
        // The refusal comes before anything is sent, as the count of 0 requests below confirms.
        // This token is unlike any ordinary word, so the whole log can be searched for it.
        QVERIFY(capture.text().contains(QStringLiteral("Feed Description: refusing")));
        QVERIFY(!capture.text().contains(QStringLiteral("secret-token")));
        QCOMPARE(session.host.visibleAlerts().size(), 1);
        QVERIFY(!session.picker->window()->isVisible());
        QCOMPARE(peer.requests().size(), 0);
    }
    {
        // Without a token the feed is not asked at all: the picker opens empty, without an alert.
        Session session{QString()};
        // The feed is made the only source, so an empty list cannot be hidden by contacts from
        // elsewhere.
        session.picker->setContactsSource(tessaro::ContactsSourceChoice::Feed);
        session.picker->showWindow();
        QVERIFY(session.picker->window()->isVisible());
        QVERIFY(session.picker->contactsArrayFull().isEmpty());
        // The measured width is 0 when there are no contacts, but the table's own column must not
        // shrink to that.
        QCOMPARE(session.picker->contactsColumnWidth(), 0);
        QVERIFY(session.picker->contactsSheetContactsTable->columnWidth(0) > 0); // still visible
        QVERIFY(session.host.visibleAlerts().isEmpty());
        QCOMPARE(peer.requests().size(), 0);
    }
}

void ContactsFetchTest::everyFetchHasItsOwnCookies() {
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--page-size"), QStringLiteral("6")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    // Each pass makes a new Session and destroys it at the end, so cookies of the first fetch
    // could reach the second only through something shared between pickers.
    for (int fetch = 0; fetch < 2; ++fetch) {
        Session session(QStringLiteral("tok"));
        session.picker->showWindow();
        QVERIFY(session.picker->window()->isVisible());
    }
    const QList<QJsonObject> requests = peer.requests();
    QCOMPARE(requests.size(), 6);
    // Each fetch takes three requests, so index 3 opens the second one and must carry no cookie.
    // Index 4 then has page0 alone: the new fetch does collect cookies, and page1 from the first
    // has not leaked in.
    QVERIFY(requestHeader(requests.at(3), QStringLiteral("Cookie")).isNull());
    QCOMPARE(requestHeader(requests.at(4), QStringLiteral("Cookie")),
             QStringLiteral("page0=visited-0"));
}

void ContactsFetchTest::waitSleepsWithTheProgressSheetUp() {
    // The peer never answers: the wait lasts the (scaled) time-out, and must not spin meanwhile.
    FeedPeer peer({QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                   QStringLiteral("--fault"), QStringLiteral("1:silent")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    Session session(QStringLiteral("tok"));

    bool sampled = false;
    bool sheetUp = false;
    QString sheetText;
    // The test's thread is inside showWindow() when the 300 ms are up, so this can run only if the
    // fetch processes events while waiting. The delay has to stay well below the time-out, or the
    // sheet would be gone before it is looked at.
    QTimer::singleShot(300, [&] {
        sampled = true;
        sheetUp = session.plugin->progressSheet->isVisible();
        sheetText = session.plugin->progressSheetText->text();
    });
    QElapsedTimer wall;
    wall.start();
    // CPU and wall time are both taken around showWindow() alone, so the peer's start and the
    // Session's set-up do not count.
    const double cpuBefore = cpuSeconds();
    session.picker->showWindow();
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;

    // Timers (and so the user interface) kept running inside the wait.
    QVERIFY(sampled);
    QVERIFY(sheetUp);
    QCOMPARE(sheetText, QStringLiteral("Retrieving Contacts"));
    QVERIFY(session.picker->contactsOperationTerminated());
    // A fetch that failed at once would use little CPU as well, so the wait must first be shown to
    // have lasted over a second.
    QVERIFY2(elapsed > 1.0, qPrintable(QString::number(elapsed)));
    // A 2 s wait may use less than 1 s of CPU. A loop that polls without sleeping would use nearly
    // the full 2 s, while the margin leaves room for ordinary work on a slow machine.
    QVERIFY2(cpu < 0.5 * elapsed,
             qPrintable(QStringLiteral("%1 s of CPU in a %2 s wait").arg(cpu).arg(elapsed)));
}

// The macro creates the application object the widgets need and runs the slots. The moc file is
// included after it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(ContactsFetchTest)
#include "tst_ContactsFetch.moc"
