// ClientLogin and the keychain reconcile of BC_PluginCore, against the accounts peer on 127.0.0.1
// and the desktop's secret store.

#include "AccountsPeer.h"
#include "KeyringSandbox.h"

#include <BC_Framework/BC_Framework.h>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

namespace {

// A service of our own, so that nothing else that uses the store is disturbed.
const QString kService = QStringLiteral("TessaroClientLoginTest");

// The tests run with TESSARO_TIME_SCALE 0.2: the 30-second time-out becomes 6 seconds.
constexpr qint64 kLongestWaitMs = 20000;

const QString kNetworkFailure =
    QStringLiteral("Could not reach Google.com. Please check your Internet Connection");

// Counts paint events, to show that the window repaints while a request blocks its caller.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    // Draws nothing. update() only schedules a paint, so the count can't rise from it until the
    // event loop turns.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// The messages on the test's private bus while it lives, as dbus-monitor prints them: the judge
// of whether anything was written to the secret store.
class BusMonitor {
public:
    // Returns once dbus-monitor has printed NameAcquired, the sign that it is on the bus. A
    // sign-in started sooner could write to the store unseen, and a test that expects no write
    // would then pass for the wrong reason.
    BusMonitor() {
        mProcess.start(
            QStringLiteral("/usr/bin/dbus-monitor"),
            {QStringLiteral("--address"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")});
        mProcess.waitForStarted(10000);
        QDeadlineTimer deadline(10000);
        while (!mOut.contains("NameAcquired") && !deadline.hasExpired()) {
            mProcess.waitForReadyRead(100);
            mOut += mProcess.readAllStandardOutput();
        }
    }
    ~BusMonitor() { finish(); }
    // Stops the monitor and returns all it printed. A second call finds the process ended and
    // returns the same text, so the destructor can call it after a test already has.
    QByteArray finish() {
        if (mProcess.state() != QProcess::NotRunning) {
            // The bus hands the monitor its messages in order: once a marker sent now is
            // printed, so is everything that passed before it.
            QProcess marker;
            marker.start(QStringLiteral("/usr/bin/dbus-send"),
                         {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                          QStringLiteral("/"), QStringLiteral("net.tessaro.Test.MonitorEnd")});
            marker.waitForFinished(10000);
            (void)QTest::qWaitFor(
                [this] {
                    // Each read empties the process's buffer, so the text is gathered in mOut and
                    // the marker is looked for in the whole of it: it may arrive split over two
                    // reads.
                    mOut += mProcess.readAllStandardOutput();
                    return mOut.contains("member=MonitorEnd");
                },
                10000);
            mProcess.terminate();
            mProcess.waitForFinished(5000);
            mOut += mProcess.readAllStandardOutput();
        }
        return mOut;
    }
    // Looks for the calls that change a secret store: a new item, a new secret, a property set, a
    // deletion. The line end after Set matters: it keeps the match to the property call and leaves
    // out longer names such as SetAlias. Look-ups like SearchItems or GetSecret match none of the
    // four, so a sign-in may read the store and still count as not having written.
    static bool wroteToStore(const QByteArray& messages) {
        return messages.contains("member=SetSecret") || messages.contains("member=CreateItem") ||
               messages.contains("member=Set\n") || messages.contains("member=Delete");
    }

private:
    QProcess mProcess;
    QByteArray mOut;
};

// Everything written to standard error (where the one log function writes) while alive.
class StderrCapture {
public:
    // Works on the file descriptor and not on the stream, so it catches whatever the process
    // writes to descriptor 2, by whichever library. The flush comes first so that text buffered
    // earlier still goes to the old target, and dup keeps that target open for restore.
    StderrCapture() {
        mFile.open();
        std::fflush(stderr);
        mSaved = dup(STDERR_FILENO);
        dup2(mFile.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Standard error is put back before the file is read. The descriptor made by dup2 shares its
    // position with mFile, so after the writes that position is at the end and has to be moved to
    // the start.
    QByteArray finish() {
        restore();
        mFile.seek(0);
        return mFile.readAll();
    }

private:
    // Runs its work once: mSaved is -1 afterwards, so the destructor does nothing after finish.
    // The flush before the switch sends text still buffered in stderr to the file and not to the
    // restored target.
    void restore() {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
        mSaved = -1;
    }
    QTemporaryFile mFile;
    int mSaved = -1;
};

} // namespace

// One secret store and one peer serve all the tests. init puts the environment, the reply mode,
// the request record and the opened pages back before each data row, but not the store: a test
// that needs a known store calls clearStore itself. Qt Test runs the private slots in the order
// declared, and some checks further down lean on that.
class ClientLoginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<AccountsPeer> mPeer;
    QList<QUrl> mOpenedUrls;

    std::unique_ptr<BC_PluginCore> newCore() {
        auto core = std::make_unique<BC_PluginCore>(kService);
        // The version string ends up in the form: its blank becomes a hyphen, as the source field
        // that requestFormat expects shows.
        core->setVersionStringForPlugin(QStringLiteral("Tessaro v1.0"));
        return core;
    }

    // Selects by the service attribute alone, so items go whatever account they hold.
    void clearStore() { mKeyring->secretTool({"clear", "service", kService}); }

public Q_SLOTS:
    // Takes the place of the browser and records the page. It is a public slot because
    // QDesktopServices calls it by name, and because Qt Test would run a private slot as a test.
    void openUrl(const QUrl& url) { mOpenedUrls << url; }

private Q_SLOTS:
    void initTestCase() {
        mKeyring = std::make_unique<KeyringSandbox>(); // before the first call into the store
        QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
        mPeer = std::make_unique<AccountsPeer>();
        QVERIFY2(mPeer->process().isReady(), qPrintable(mPeer->process().errorText()));
        // Both schemes are taken over, so a web page opened under either one lands in mOpenedUrls.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }

    // Runs before every data row. useIt must come each time because several tests overwrite or
    // unset the two environment variables, and the record is cleared because tests compare the
    // exact number of requests.
    void init() {
        mPeer->useIt();
        mPeer->setMode(QStringLiteral("ok"));
        mPeer->clearRequests();
        mOpenedUrls.clear();
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // The request as it reaches the host: path, method, header, and the fields in their order.
    void requestFormat() {
        auto core = newCore();
        const BC_AuthenticationResult result =
            core->authenticateUser(QStringLiteral("alice"), QStringLiteral("example.test"),
                                   QStringLiteral("s3cret"), false);
        QVERIFY(result.success);
        const QList<RecordedRequest> requests = mPeer->requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& request = requests.first();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(request.path, QStringLiteral("/accounts/ClientLogin"));
        QCOMPARE(request.header(QStringLiteral("Content-Type")),
                 QStringLiteral("application/x-www-form-urlencoded"));
        // Compares the raw bytes, where the check after it uses decoded names. This pins the
        // escaping too: alice and example.test are joined with an @, which travels as %40.
        QCOMPARE(request.body, QByteArray("Email=alice%40example.test&Passwd=s3cret&service=cp"
                                          "&accountType=HOSTED_OR_GOOGLE"
                                          "&source=brindlecove.net-Tessaro-v1.0"));
        QCOMPARE(request.fieldNames(),
                 (QStringList{"Email", "Passwd", "service", "accountType", "source"}));
    }

    // Values reach the host exactly as typed: nothing in them can add or change a field, and a
    // password outside ASCII travels as its UTF-8 bytes.
    void formValuesArriveIntact_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "bob"
                               << "example.test"
                               << "pw";
        // A single space is a password like any other: it must not be trimmed and then refused as
        // blank.
        QTest::newRow("a password of one space") << "bob"
                                                 << "example.test"
                                                 << " ";
        // Sent unescaped, this name would bring a second Passwd and a second service field, and
        // fieldNames would list seven names where five are expected.
        QTest::newRow("ampersand and equals in the name") << "bob&Passwd=x&service=mail"
                                                          << "example.test"
                                                          << "pw";
        QTest::newRow("blanks kept, second @ kept") << " bob@x.test"
                                                    << "example.test "
                                                    << "pw";
        QTest::newRow("name outside ASCII") << "jörg"
                                            << "exämple.test"
                                            << "pw";
        QTest::newRow("password outside ASCII") << "bob"
                                                << "example.test"
                                                << "pässwörd ✓";
        // Unescaped, the ampersand would cut the password down to "a", and a form decoder would
        // turn both the plus and the %20 into blanks.
        QTest::newRow("password with form syntax") << "bob"
                                                   << "example.test"
                                                   << "a&b=c+d%20e";
    }
    // Checks each value from two sides: the fields as the peer recorded them, and a successful
    // answer from a peer told of this one address and password only.
    void formValuesArriveIntact() {
        QFETCH(QString, user);
        QFETCH(QString, domain);
        QFETCH(QString, password);
        const QString email = user + QLatin1Char('@') + domain;
        mPeer->acceptOnly(email, password);
        auto core = newCore();
        const BC_AuthenticationResult result =
            core->authenticateUser(user, domain, password, false);
        const QList<RecordedRequest> requests = mPeer->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().fieldNames(),
                 (QStringList{"Email", "Passwd", "service", "accountType", "source"}));
        QCOMPARE(requests.first().field(QStringLiteral("Email")), email);
        QCOMPARE(requests.first().field(QStringLiteral("Passwd")), password);
        QCOMPARE(requests.first().field(QStringLiteral("service")), QStringLiteral("cp"));
        // Comes last so that a changed value fails on its own field above, which says more than a
        // refused sign-in would.
        QVERIFY(result.success);
    }

    void blankNameOrPasswordSendsNothing_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty name") << ""
                                    << "pw";
        QTest::newRow("empty password") << "bob"
                                        << "";
        // A null string, where the row before has an empty one. Both must be refused with the same
        // message.
        QTest::newRow("missing password") << "bob" << QString();
    }
    void blankNameOrPasswordSendsNothing() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        auto core = newCore();
        // The save flag is on, yet blank input has to end the call before any request is made.
        const BC_AuthenticationResult result =
            core->authenticateUser(user, QStringLiteral("example.test"), password, true);
        QCOMPARE(result.success, false);
        QCOMPARE(result.message, QStringLiteral("Username or Password was blank"));
        QCOMPARE(result.tokenLine, QString());
        QVERIFY(mPeer->requests().isEmpty());
    }

    // The host's answers and what they give.
    void replies_data() {
        QTest::addColumn<QJsonObject>("mode");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("opensUnlockPage");

        QTest::newRow("200 SID LSID Auth")
            << QJsonObject{{"mode", "ok"}} << true << "Authentication Successful..."
            << "Auth=auth-token-value" << false;
        QTest::newRow("200 empty body") << QJsonObject{{"mode", "empty"}} << false << ""
                                        << "" << false;
        // The token ends at the first line end; anything but printable ASCII refuses it.
        const auto okWithBody = [](const char* body) {
            // Latin-1 makes one character of each byte, so \xd6 enters the JSON as the single
            // character U+00D6. Read as UTF-8 it would be an invalid sequence and be replaced.
            return QJsonObject{{"mode", "ok"}, {"body", QString::fromLatin1(body)}};
        };
        // A bare CR ends the token as well as a line feed does: of "Auth=TOK\rX-Evil: injected"
        // only "Auth=TOK" may be left.
        QTest::newRow("200 Auth line with a CR and a header after it")
            << okWithBody("SID=s\nAuth=TOK\rX-Evil: injected\nLSID=l\n") << true
            << "Authentication Successful..."
            << "Auth=TOK" << false;
        QTest::newRow("200 CRLF lines") << okWithBody("SID=s\r\nLSID=l\r\nAuth=TOK\r\n") << true
                                        << "Authentication Successful..."
                                        << "Auth=TOK" << false;
        // A hex escape takes in every hex digit that follows it. K is not one, so \x01 stops
        // there; a letter from A to F in its place would become part of the escape. The same holds
        // for \xd6K below.
        QTest::newRow("200 control character in the token")
            << okWithBody("SID=s\nAuth=T\x01K\n") << false << ""
            << "" << false;
        QTest::newRow("200 byte outside ASCII in the token")
            << okWithBody("SID=s\nAuth=T\xd6K\n") << false << ""
            << "" << false;
        // A failure without an error code that the plug-in knows gives an empty message, here and
        // in the SomethingNew row below.
        QTest::newRow("500") << QJsonObject{{"mode", "status"}, {"status", 500}} << false << ""
                             << "" << false;
        const QList<QPair<QString, QString>> codes = {
            {"BadAuthentication", "Please Check your Username and Password and try again."},
            {"NotVerified", "This account has not been verified. You will need to access your "
                            "Google account directly to resolve this"},
            {"TermsNotAgreed", "You have not agreed to Google terms of use. You will need to "
                               "access your Google account directly to resolve this"},
            {"CaptchaRequired", "Google is requiring a CAPTCHA response to continue. Please "
                                "complete the CAPTCHA challenge in your browser, and try "
                                "authenticating again"},
            {"Unknown", "An Unknown error has occurred; the request contained invalid input or "
                        "was malformed."},
            {"AccountDeleted", "This user account previously has been deleted."},
            {"AccountDisabled", "This user account has been disabled."},
            {"ServiceDisabled",
             "Your access to the specified service has been disabled. Please try again later."},
            {"ServiceUnavailable", "The service is not available; please try again later."},
            {"SomethingNew", ""},
        };
        // Makes one row per code, from the code the peer is told to send and the message expected
        // for it. CaptchaRequired is the only one that also has to open a page.
        for (const auto& [code, message] : codes) {
            QTest::addRow("403 %s", qPrintable(code))
                << QJsonObject{{"mode", "error"}, {"code", code}} << false << message << ""
                << (code == QStringLiteral("CaptchaRequired"));
        }
    }
    // Calls the inner sign-in directly, with the whole address and without a save flag, so each
    // row shows just how an answer is turned into success, message and token.
    void replies() {
        QFETCH(QJsonObject, mode);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, token);
        QFETCH(bool, opensUnlockPage);
        mPeer->setMode(mode);
        auto core = newCore();
        const BC_AuthenticationResult result = core->authenticateWithGoogleClientLogin(
            QStringLiteral("alice@example.test"), QStringLiteral("pw"));
        QCOMPARE(result.success, success);
        QCOMPARE(result.message, message);
        QCOMPARE(result.tokenLine, token);
        if (opensUnlockPage) {
            QCOMPARE(mOpenedUrls.size(), 1);
            // The unlock page is expected on the peer's own address, so it has to be built from
            // the configured accounts URL and not from a fixed one.
            QCOMPARE(mOpenedUrls.first(), QUrl(mPeer->process().baseUrl() +
                                               QStringLiteral("/accounts/DisplayUnlockCaptcha")));
        } else {
            QVERIFY(mOpenedUrls.isEmpty());
        }
    }

    // No answer to be had: the network-failure message; anything else the transport reports:
    // "Communication Error: " and its description.
    void transportFailures_data() {
        // The failure column has two uses: refused, scheme and untrusted are set up through the
        // environment, and the other values are passed to the peer as its reply mode.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("networkFailure");
        QTest::newRow("host never answers") << "silent" << true;
        QTest::newRow("nothing listens") << "refused" << true;
        QTest::newRow("certificate not trusted") << "untrusted" << true;
        QTest::newRow("host closes without an HTTP answer") << "garbage" << true;
        QTest::newRow("redirect loop") << "redirect-loop" << false;
        QTest::newRow("accounts URL of another scheme") << "scheme" << false;
    }
    void transportFailures() {
        QFETCH(QString, failure);
        QFETCH(bool, networkFailure);
        if (failure == QStringLiteral("refused")) {
            // Replaces what init has just set. The next row starts with init again, so nothing has
            // to be put back here.
            qputenv("TESSARO_ACCOUNTS_URL",
                    QStringLiteral("https://127.0.0.1:%1").arg(closedLocalPort()).toUtf8());
        } else if (failure == QStringLiteral("scheme")) {
            qputenv("TESSARO_ACCOUNTS_URL",
                    QStringLiteral("ftp://127.0.0.1:%1").arg(mPeer->process().port()).toUtf8());
        } else if (failure == QStringLiteral("untrusted")) {
            // Without this file the peer's certificate has no known issuer, so the connection
            // fails before a form can be sent.
            qunsetenv("TESSARO_CA_FILE");
        } else {
            mPeer->setMode(failure);
        }
        auto core = newCore();
        QElapsedTimer clock;
        // The limit of 20 s lies between the scaled time-out, 30 s x 0.2 = 6 s, and the full 30 s.
        // The silent row therefore fails if the scale is not applied, but has 14 s to spare on a
        // slow machine.
        clock.start();
        const BC_AuthenticationResult result = core->authenticateUser(
            QStringLiteral("alice"), QStringLiteral("example.test"), QStringLiteral("pw"), true);
        QCOMPARE(result.success, false);
        QCOMPARE(result.tokenLine, QString());
        if (networkFailure) {
            QCOMPARE(result.message, kNetworkFailure);
        } else {
            QVERIFY2(result.message.startsWith(QStringLiteral("Communication Error: ")),
                     qPrintable(result.message));
            // The prefix alone is not enough: a description must follow it.
            QVERIFY(result.message.size() > int(qstrlen("Communication Error: ")));
        }
        // The time-out (30 s, scaled for the tests) bounds the wait.
        QVERIFY(clock.elapsed() < kLongestWaitMs);
        // The store is not cleared first. The tests that put an item there are declared after this
        // one, so an item found here would have been written by this failed sign-in.
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).status, kBCKeychainItemNotFound);
    }

    // The form carries the password: an accounts address over plain HTTP gets no connection.
    void plainHttpAccountsAddressGetsNothing() {
        // The system completes a connection to a listening port even if the program never accepts
        // it, so an attempt would leave a trace here.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        qputenv("TESSARO_ACCOUNTS_URL",
                QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort()).toUtf8());
        auto core = newCore();
        const BC_AuthenticationResult result = core->authenticateUser(
            QStringLiteral("alice"), QStringLiteral("example.test"), QStringLiteral("pw"), true);
        QCOMPARE(result.success, false);
        QCOMPARE(result.tokenLine, QString());
        QVERIFY2(result.message.startsWith(QStringLiteral("Communication Error: ")) &&
                     result.message.contains(QStringLiteral("not HTTPS")),
                 qPrintable(result.message));
        // QTcpServer takes up waiting connections only when the event loop turns. Without this
        // line the next check could pass although someone had connected.
        QCoreApplication::processEvents();
        QVERIFY(!listener.hasPendingConnections());
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).status, kBCKeychainItemNotFound);
    }

    // A redirect re-sends the form, password included, so it is followed only on the accounts
    // host itself: a 307 or 308 to another origin (here another port, trusted all the same)
    // reaches nobody and fails the sign-in.
    void redirectToAnotherOriginSendsNothingThere_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void redirectToAnotherOriginSendsNothingThere() {
        QFETCH(int, status);
        // A second peer on its own port plays the other origin. It has a CA file of its own, which
        // is why the two are joined below.
        PeerProcess elsewhere(QStringLiteral("accounts_server.py"));
        QVERIFY2(elsewhere.isReady(), qPrintable(elsewhere.errorText()));
        QTemporaryDir caFolder;
        const QString bothCas = caFolder.filePath(QStringLiteral("ca.pem"));
        {
            // Joins both CA files into one, so that a missing trust can't be what stops the
            // redirect. The braces close the file, and with that flush it, before its path is
            // handed on.
            QFile out(bothCas);
            QVERIFY(out.open(QIODevice::WriteOnly));
            for (const QString& ca : {mPeer->process().caFile(), elsewhere.caFile()}) {
                QFile in(ca);
                QVERIFY(in.open(QIODevice::ReadOnly));
                out.write(in.readAll());
            }
        }
        qputenv("TESSARO_CA_FILE", bothCas.toUtf8());
        mPeer->setMode(QJsonObject{
            {"mode", "redirect"},
            {"status", status},
            {"location", elsewhere.baseUrl() + QStringLiteral("/accounts/ClientLogin")}});
        auto core = newCore();
        const BC_AuthenticationResult result = core->authenticateWithGoogleClientLogin(
            QStringLiteral("alice@example.test"), QStringLiteral("secret-pw"));
        QCOMPARE(result.success, false);
        // The record file stands for the requests received, as in AccountsPeer::requests, so its
        // absence shows that the form and its password did not arrive there.
        QVERIFY(!QFile::exists(elsewhere.workFolder() + QStringLiteral("/requests.jsonl")));
    }

    // The caller blocks until the answer, but the event loop turns: the window repaints.
    void windowRepaintsWhileWaiting() {
        // The answer is held back long enough for both timers below, at 100 ms and 400 ms, to fire
        // while the sign-in is still waiting.
        mPeer->setMode(QJsonObject{{"mode", "ok"}, {"delay", 0.6}});
        PaintCounter window;
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Stays at -1 if the first timer never fires, which the check after the sign-in would
        // show.
        int paintsAtStart = -1;
        // Notes the count and asks for a repaint. If that count is 2, the timer at 400 ms must
        // find at least 3, which needs an event loop that turns inside the blocking call.
        QTimer::singleShot(100, &window, [&] {
            paintsAtStart = window.paints;
            window.update();
        });
        bool loopTurnedLate = false;
        QTimer::singleShot(400, &window, [&] { loopTurnedLate = window.paints > paintsAtStart; });
        auto core = newCore();
        const BC_AuthenticationResult result = core->authenticateWithGoogleClientLogin(
            QStringLiteral("alice@example.test"), QStringLiteral("pw"));
        QVERIFY(result.success);
        QVERIFY(paintsAtStart >= 0);
        QVERIFY(loopTurnedLate); // painted during the request, before the answer came
    }

    // Save flag on and a successful sign-in: the store ends with one item holding this account.
    void keychainReconcile_data() {
        QTest::addColumn<QString>("storedAccount"); // empty: no item before
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("expectWrite");
        // With an empty store the item has to be created, so a write is expected even though there
        // is nothing to compare with.
        QTest::newRow("no item: added") << ""
                                        << "" << true;
        // Signing in again with what is stored must not write: the end state would look the same
        // either way, so only the bus can show the difference.
        QTest::newRow("same account and password: untouched") << "alice@example.test"
                                                              << "pässwörd" << false;
        QTest::newRow("other password: changed") << "alice@example.test"
                                                 << "old" << true;
        QTest::newRow("other account: changed") << "bob@example.test"
                                                << "pässwörd" << true;
        // Account names compare with regard to case: "Alice" and "alice" count as two accounts,
        // and the stored name must take the new spelling.
        QTest::newRow("account differs in case only: changed") << "Alice@example.test"
                                                               << "pässwörd" << true;
    }
    void keychainReconcile() {
        QFETCH(QString, storedAccount);
        QFETCH(QString, storedPassword);
        QFETCH(bool, expectWrite);
        clearStore();
        if (!storedAccount.isEmpty())
            QCOMPARE(StoreCredentialsInKeychain(storedPassword, storedAccount, kService), 0);
        auto core = newCore();
        // Starts after the store has been filled, or the write made by StoreCredentialsInKeychain
        // above would be counted as the sign-in's own.
        BusMonitor monitor;
        const BC_AuthenticationResult result =
            core->authenticateUser(QStringLiteral("alice"), QStringLiteral("example.test"),
                                   QStringLiteral("pässwörd"), true);
        const QByteArray messages = monitor.finish();
        QVERIFY(result.success);
        QCOMPARE(BusMonitor::wroteToStore(messages), expectWrite);
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(kService);
        QCOMPARE(stored.status, kBCKeychainSuccess);
        QCOMPARE(stored.account, QStringLiteral("alice@example.test"));
        QCOMPARE(stored.password, QStringLiteral("pässwörd"));
        // One item must be left. In the row for another account this shows that bob's item was
        // replaced and not joined by a second one.
        QCOMPARE(mKeyring->itemCount(kService), 1);
    }

    // The store is touched only by a successful sign-in with the save flag on.
    void keychainUntouched_data() {
        QTest::addColumn<bool>("itemBefore");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("mode");
        QTest::newRow("save off, no item") << false << false << "ok";
        QTest::newRow("save off, other item kept") << true << false << "ok";
        QTest::newRow("failed sign-in, no item") << false << true << "error";
        QTest::newRow("failed sign-in, other item kept") << true << true << "error";
    }
    void keychainUntouched() {
        QFETCH(bool, itemBefore);
        QFETCH(bool, save);
        QFETCH(QString, mode);
        clearStore();
        if (itemBefore)
            QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("old"),
                                                QStringLiteral("old@example.test"), kService),
                     0);
        mPeer->setMode(mode);
        auto core = newCore();
        BusMonitor monitor;
        // The result is not looked at, as replies covers it. What counts here is the store
        // afterwards.
        core->authenticateUser(QStringLiteral("alice"), QStringLiteral("example.test"),
                               QStringLiteral("new"), save);
        // The bus and the content are both checked: writing the old values again would leave the
        // content as it was and show only on the bus.
        QVERIFY(!BusMonitor::wroteToStore(monitor.finish()));
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(kService);
        if (itemBefore) {
            QCOMPARE(stored.status, kBCKeychainSuccess);
            QCOMPARE(stored.account, QStringLiteral("old@example.test"));
            QCOMPARE(stored.password, QStringLiteral("old"));
        } else {
            QCOMPARE(stored.status, kBCKeychainItemNotFound);
        }
    }

    // Whatever happens, the password never reaches the log.
    void passwordNeverLogged() {
        const QString password = QStringLiteral("Zebra-Password-4711");
        StderrCapture capture;
        // One sign-in per kind of answer, from success to no answer at all, as each may log
        // something different. The silent one lasts until the time-out.
        for (const char* mode : {"ok", "error", "silent", "garbage", "empty"}) {
            mPeer->setMode(QString::fromLatin1(mode));
            auto core = newCore();
            core->authenticateUser(QStringLiteral("alice"), QStringLiteral("example.test"),
                                   password, false);
        }
        // Adds the case of a certificate that can't be verified. It comes after the loop because
        // the modes in there need the CA file to get as far as an answer.
        qunsetenv("TESSARO_CA_FILE");
        newCore()->authenticateUser(QStringLiteral("alice"), QStringLiteral("example.test"),
                                    password, false);
        // Ends the capture before the checks, so standard error is back in place when they report.
        const QByteArray logged = capture.finish();
        QVERIFY(!logged.contains(password.toUtf8()));
        // Also finds a password that was cut short or changed in its later part, which the check
        // for the whole string would miss.
        QVERIFY(!logged.contains(QByteArray("Zebra")));
    }
};

// This main creates a full application object, which the widget in windowRepaintsWhileWaiting
// needs.
QTEST_MAIN(ClientLoginTest)
#include "tst_ClientLogin.moc"
