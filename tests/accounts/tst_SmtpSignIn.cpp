// The sign-in of today's Gmail through the real controller in a real host window (offscreen):
// which peer the sign-in method asks, the account verified with AUTH LOGIN at an SMTPS peer, and
// every way that verification can end, against the accounts peer, SMTPS peers on 127.0.0.1 and
// the desktop's secret store.

#include "AccountsPeer.h"
#include "KeyringSandbox.h"
#include "sending/SendingSupport.h"
#include "support/ScriptedHost.h"

#include "ProgressIndicator.h"
#include "TessaroController.h"
#include "core/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Has to be the service the controller stores under, as the tests look items up, count and clear
// them by it.
const QString kService = QStringLiteral("Tessaro");
const QString kAccount = QStringLiteral("tester");
const QString kDomain = QStringLiteral("example.com");
const QString kAddress = kTestUser; // what the SMTPS peers accept, with kTestPassword

const QString kNetworkFailure =
    QStringLiteral("Could not reach Google.com. Please check your Internet Connection");
// Stands alone for a refusal by the accounts host and for a password with a control character.
// After a 535 from the mail server a blank and advice() follow.
const QString kBadAuthentication =
    QStringLiteral("Please Check your Username and Password and try again.");

// Taken from the plug-in's own constant, so the tests pin down where the advice is appended and
// leave its wording free to change.
QString advice() {
    return QString::fromUtf8(kBCAppPasswordAdvice);
}

// Catches what the plug-in hands to the desktop's browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // Kept as a list, so that a page opened twice shows up as well as one not opened.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must stay a slot with this name: QDesktopServices finds it by the string passed to
    // setUrlHandler().
    void openUrl(const QUrl& url) { opened << url; }
};

} // namespace

// Two kinds of peer play the servers: the accounts peer for ClientLogin and four SMTPS peers that
// differ in how they refuse. The plug-in is steered through environment variables and settings,
// which outlive a single test, so init() puts the defaults back. A test picks the method and peer,
// calls start() and signInFromSheet(), and gets the end of the sign-in from signInOutcome(). The
// SMTPS peers run through all tests and their connection counts keep growing, so tests compare
// with a count taken beforehand.
class SmtpSignInTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<AccountsPeer> mAccounts;
    std::unique_ptr<SmtpPeer> mSmtp;     // accepts tester@example.com with kTestPassword
    std::unique_ptr<SmtpPeer> mGmail535; // the same, refusing others as Gmail does
    std::unique_ptr<SmtpPeer> mGmail534; // refuses every login: app password required
    // Does what the script set for the data row says, for replies the other peers don't give.
    std::unique_ptr<SmtpPeer> mScripted;
    std::unique_ptr<ScriptedHost> mHost;
    // Holds the certificate bundles and is removed together with the test object.
    QTemporaryDir mFiles;
    // Path of one bundle with the CA certificates of the accounts peer and of all four SMTPS
    // peers.
    QString mBothCas;
    TessaroController* c = nullptr;

    // Any other name, such as the "aiosmtpd" of the data rows, gives the ordinary accepting peer.
    // A misspelt name therefore isn't reported but ends up there too.
    SmtpPeer* peerNamed(const QString& name) const {
        if (name == QLatin1String("gmail-535"))
            return mGmail535.get();
        if (name == QLatin1String("gmail-534"))
            return mGmail534.get();
        if (name == QLatin1String("scripted"))
            return mScripted.get();
        return mSmtp.get();
    }

    // Sends the sign-in to this peer, trusting the accounts peer's CA and, unless told not to,
    // the SMTPS peers' CAs.
    void useSmtpPeer(const SmtpPeer& peer, bool trusted = true) {
        peer.useForSending();
        // Without trust the file still holds the accounts peer's CA, so just the connection to the
        // mail server fails on its certificate.
        qputenv("TESSARO_CA_FILE", (trusted ? mBothCas : mAccounts->process().caFile()).toUtf8());
    }

    // The method, the peer and the CA file must be chosen before this call. The wait for the login
    // sheet relies on init() having emptied the store, because a stored account would sign in by
    // itself.
    void start() {
        mHost = std::make_unique<ScriptedHost>();
        c = mHost->loadPlugin();
        QTRY_VERIFY(c->loginSheet->isVisible());
    }

    // Doesn't wait for the sheet, which start() has already done, nor for the result. Saving is on
    // by default, so the failure cases also show that nothing gets stored.
    void signInFromSheet(const QString& password, bool save = true) {
        c->gmailaccount->setText(kAccount);
        c->gmaildomain->setText(kDomain);
        c->gmailpasswd->setText(password);
        c->saveAccountInfoButton->setChecked(save);
        QTest::mouseClick(c->loginButton, Qt::LeftButton);
    }

private Q_SLOTS:
    // The peers are started once, as each is a server with a certificate of its own. All must be
    // ready before the bundle is put together, since their CA files are read for it.
    void initTestCase() {
        mKeyring = std::make_unique<KeyringSandbox>();
        QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
        mAccounts = std::make_unique<AccountsPeer>();
        QVERIFY2(mAccounts->process().isReady(), qPrintable(mAccounts->process().errorText()));
        mSmtp = std::make_unique<SmtpPeer>();
        mGmail535 = std::make_unique<SmtpPeer>(QStringList{"--auth-refusal", "gmail-535"});
        mGmail534 = std::make_unique<SmtpPeer>(QStringList{"--auth-refusal", "gmail-534"});
        mScripted = std::make_unique<SmtpPeer>(QStringList{"--mode", "scripted"});
        for (const SmtpPeer* peer :
             {mSmtp.get(), mGmail535.get(), mGmail534.get(), mScripted.get()})
            QVERIFY2(peer->isReady(), qPrintable(peer->errorText()));

        // PEM certificates can simply be placed one after another, so a single file lets the
        // plug-in trust every peer.
        QByteArray cas;
        for (const QString& file :
             {mAccounts->process().caFile(), mSmtp->caFile(), mGmail535->caFile(),
              mGmail534->caFile(), mScripted->caFile()}) {
            QFile ca(file);
            QVERIFY(ca.open(QIODevice::ReadOnly));
            cas += ca.readAll();
        }
        mBothCas = writeFile(mFiles.path(), QStringLiteral("cas.pem"), cas);
        mAccounts->useIt();
    }

    // Starts each row with an accounts host that answers 404, so the default method goes on to the
    // mail server.
    void init() {
        mAccounts->clearRequests();
        mAccounts->setMode(QStringLiteral("gone"));
        mKeyring->secretTool({"clear", "service", kService});
        // The environment belongs to the process: a method set by one test would otherwise still
        // apply in the next.
        qunsetenv("TESSARO_SIGNIN");
        // Also restores the full bundle after a row that ran without trust or with a bundle of its
        // own.
        useSmtpPeer(*mSmtp);
    }

    void cleanup() {
        // The controller goes with its host, before the next init() changes the peers' settings.
        mHost.reset();
        c = nullptr;
    }

    // What each sign-in method asks of which peer, and what it comes to.
    void methodDecidesWhichPeerIsAsked_data() {
        QTest::addColumn<QString>("method"); // TESSARO_SIGNIN; "-" for unset
        QTest::addColumn<QJsonObject>("accountsMode");
        QTest::addColumn<int>("accountsRequests"); // -1: Qt may retry a broken connection
        QTest::addColumn<int>("smtpConnections");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("text"); // signed in: the token line; else the alert's message

        const QJsonObject gone{{"mode", "gone"}};
        const QJsonObject ok{{"mode", "ok"}};
        const QString token = QStringLiteral("Auth=auth-token-value");
        // In the automatic method, 404 and 410 are the two answers that lead on to SMTP. The 200,
        // 403 and 500 replies and a broken exchange are final and open no SMTP connection.
        QTest::newRow("unset, 404: SMTP after ClientLogin") << "-" << gone << 1 << 1 << true << "";
        QTest::newRow("auto, 410: SMTP after ClientLogin")
            << "auto" << QJsonObject{{"mode", "status"}, {"status", 410}} << 1 << 1 << true << "";
        QTest::newRow("auto, 200: ClientLogin alone") << "auto" << ok << 1 << 0 << true << token;
        QTest::newRow("auto, 403: ClientLogin's refusal")
            << "auto" << QJsonObject{{"mode", "error"}, {"code", "BadAuthentication"}} << 1 << 0
            << false << kBadAuthentication;
        QTest::newRow("auto, 500: ClientLogin's empty message")
            << "auto" << QJsonObject{{"mode", "status"}, {"status", 500}} << 1 << 0 << false << "";
        QTest::newRow("auto, no answer: the network failure")
            << "auto" << QJsonObject{{"mode", "garbage"}} << -1 << 0 << false << kNetworkFailure;
        // The same 404 that starts SMTP in the automatic method ends the sign-in here, with an
        // empty message.
        QTest::newRow("clientlogin, 404: no SMTP")
            << "clientlogin" << gone << 1 << 0 << false << "";
        QTest::newRow("clientlogin, 200") << "clientlogin" << ok << 1 << 0 << true << token;
        // The accounts host would say yes in this mode, so zero requests together with an empty
        // token line show that the mail server alone decided.
        QTest::newRow("smtp: the accounts host is never asked")
            << "smtp" << ok << 0 << 1 << true << "";
        // The names are matched with case: "SMTP" isn't "smtp" and falls back to the automatic
        // method, with a line in the log.
        QTest::newRow("unknown value: auto") << "SMTP" << gone << 1 << 1 << true << "";
    }
    void methodDecidesWhichPeerIsAsked() {
        QFETCH(QString, method);
        QFETCH(QJsonObject, accountsMode);
        QFETCH(int, accountsRequests);
        QFETCH(int, smtpConnections);
        QFETCH(bool, signedIn);
        QFETCH(QString, text);
        // For "-" nothing is set, and the variable stays absent as init() left it.
        if (method != QLatin1String("-"))
            qputenv("TESSARO_SIGNIN", method.toUtf8());
        mAccounts->setMode(accountsMode);
        // The peer has served earlier rows, so only the difference to this count belongs to the
        // present one.
        const int connectionsBefore = mSmtp->connectionCount();

        // Begins before the plug-in is loaded, so a complaint about the method is caught whether
        // it comes at loading or at the sign-in.
        StderrCapture log;
        start();
        signInFromSheet(kTestPassword);
        // Empty after a success, otherwise the alert's message. Two of the failing rows have an
        // empty message as well, so the text alone can't tell them from a success.
        const QString result = mHost->signInOutcome();
        const QStringList logLines = log.lines();
        if (signedIn) {
            QCOMPARE(result, QString());
            QCOMPARE(c->authStatus()->tokenLine, text);
        } else {
            // Settles the ambiguous rows: for the 500 and for clientlogin with 404 the outcome is
            // empty, and this flag marks them as failures.
            QVERIFY(!c->authStatus()->success);
            QCOMPARE(result, text);
        }
        // A broken connection may be retried by Qt, so -1 leaves the number unchecked.
        if (accountsRequests >= 0)
            QCOMPARE(mAccounts->requests().size(), accountsRequests);
        QCOMPARE(mSmtp->connectionCount() - connectionsBefore, smtpConnections);

        if (smtpConnections == 1) {
            // AUTH LOGIN with the address the send uses, then QUIT: nothing else.
            const QList<QJsonObject> session = mSmtp->lastConnection();
            // EHLO, AUTH LOGIN and QUIT make three. A fourth, such as MAIL, would mean that the
            // check had begun to send something.
            QCOMPARE(SmtpPeer::commands(session).size(), 3);
            // The name after EHLO is left open; just the verb is compared.
            QVERIFY(SmtpPeer::commands(session).at(0).startsWith(QLatin1String("EHLO ")));
            QCOMPARE(SmtpPeer::commands(session).mid(1), (QStringList{"AUTH LOGIN", "QUIT"}));
            for (const QJsonObject& entry : session) {
                if (entry.contains("auth"))
                    QCOMPARE(entry["auth"]["user"].toString(), c->fullUserString());
            }
        }
        // True for one row. The comparison below works both ways: the line must be in the log
        // there and in no other row.
        const bool unknown = method == QLatin1String("SMTP");
        QCOMPARE(logLines.contains(QStringLiteral(
                     "Tessaro: unknown sign-in method \"SMTP\" (signin); using auto")),
                 unknown);
    }

    // The verification's outcomes through the real sign-in flow (signin = smtp).
    void verificationOutcomes_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QJsonObject>("script"); // scripted peer only
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message"); // empty: signed in
        // Whether the password may reach the server. The rows with false end earlier: at the
        // connection, at the greeting or before the password's turn in the exchange.
        QTest::addColumn<bool>("passwordSent");

        const QJsonObject none;
        const QString appPasswordRequired =
            QStringLiteral("This Google account must sign in with an app password. ") + advice();
        // Leaves out the reply key when no reply is given: scripted("greeting", "stall") has two
        // keys, scripted("pass", "reply", "535 No") has three.
        const auto scripted = [](const char* stage, const char* action, const char* reply = "") {
            QJsonObject script{{"stage", stage}, {"action", action}};
            if (*reply)
                script.insert("reply", reply);
            return script;
        };
        const QString unclear =
            QStringLiteral("Communication Error: the mail server's answer was not understood");

        QTest::newRow("235") << "aiosmtpd" << none << true << kTestPassword << "" << true;
        QTest::newRow("Gmail's 535-5.7.8") << "gmail-535" << none << true << "normal-password"
                                           << kBadAuthentication + ' ' + advice() << true;
        // The bare code is enough for the advice; the enhanced code and Gmail's own wording aren't
        // needed.
        QTest::newRow("535, any text")
            << "scripted" << scripted("pass", "reply", "535 No") << true << kTestPassword
            << kBadAuthentication + ' ' + advice() << true;
        QTest::newRow("Gmail's 534-5.7.9")
            << "gmail-534" << none << true << kTestPassword << appPasswordRequired << true;
        // As with 535, the number 534 decides and not the 5.7.9 after it.
        QTest::newRow("534 without 5.7.9")
            << "scripted" << scripted("pass", "reply", "534 Web login required") << true
            << kTestPassword << appPasswordRequired << true;
        // A code without a meaning of its own here isn't taken for a wrong password. The user sees
        // the server's line quoted in full.
        QTest::newRow("454")
            << "scripted" << scripted("pass", "reply", "454 4.7.0 Too many login attempts") << true
            << kTestPassword
            << "Communication Error: the mail server answered \"454 4.7.0 Too many login "
               "attempts\""
            << true;
        QTest::newRow("421 at the greeting")
            << "scripted" << scripted("greeting", "421") << true << kTestPassword
            << "Communication Error: the mail server answered \"421 4.7.0 Try again later, "
               "closing connection\""
            << false;
        // A server that accepts the connection but never greets ends like an unreachable one.
        QTest::newRow("silence") << "scripted" << scripted("greeting", "stall") << true
                                 << kTestPassword << kNetworkFailure << false;
        QTest::newRow("closed connection") << "scripted" << scripted("ehlo", "close") << true
                                           << kTestPassword << kNetworkFailure << false;
        QTest::newRow("untrusted certificate")
            << "aiosmtpd" << none << false << kTestPassword << kNetworkFailure << false;
        // A success code in answer to AUTH LOGIN itself comes too early. It must not count as
        // signed in, since no password has been checked.
        QTest::newRow("235 before the password")
            << "scripted" << scripted("auth", "reply", "235 2.7.0 Accepted") << true
            << kTestPassword
            << "Communication Error: the mail server answered \"235 2.7.0 Accepted\"" << false;
        // The prompt after the user name has the right code but no base64 text, so the exchange
        // stops before the password is sent.
        QTest::newRow("334 not base64")
            << "scripted" << scripted("user", "reply", "334 Password:") << true << kTestPassword
            << "Communication Error: the mail server answered \"334 Password:\"" << false;
        // This row and the next bound what is read from the server: neither an over-long line nor
        // a reply without an end may keep the sign-in waiting, and the answer isn't quoted.
        QTest::newRow("over-long reply line")
            << "scripted" << scripted("auth", "long") << true << kTestPassword << unclear << false;
        QTest::newRow("endless multi-line reply") << "scripted" << scripted("auth", "endless")
                                                  << true << kTestPassword << unclear << false;
        // The character is inserted as a QChar, because a C string would end at the NUL. Each
        // password is "pass", the character, then "word"; the row names spell the character out,
        // as it can't be printed.
        for (const char* bad : {"\r", "\n", "\0"}) {
            const QString password = QStringLiteral("pass") + QChar(QLatin1Char(*bad)) + "word";
            QTest::addRow("password with %s", *bad == '\r'   ? "CR"
                                              : *bad == '\n' ? "LF"
                                                             : "NUL")
                << "aiosmtpd" << none << true << password << kBadAuthentication << false;
        }
    }
    void verificationOutcomes() {
        QFETCH(QString, peer);
        QFETCH(QJsonObject, script);
        QFETCH(bool, trusted);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(bool, passwordSent);
        // Skips the accounts host, so every outcome below comes from the SMTPS peer.
        qputenv("TESSARO_SIGNIN", "smtp");
        SmtpPeer* smtp = peerNamed(peer);
        useSmtpPeer(*smtp, trusted);
        // Just the rows for the scripted peer carry a script, and each of them brings its own,
        // replacing that of the row before.
        if (!script.isEmpty())
            smtp->setScript(script);
        const int connectionsBefore = smtp->connectionCount();

        start();
        signInFromSheet(password);
        QCOMPARE(mHost->signInOutcome(), message);
        if (message.isEmpty()) {
            QCOMPARE(c->authStatus()->tokenLine, QString()); // no token to hand on
            // Looked up with the account as well, so this also checks the address under which the
            // password was saved.
            QCOMPARE(mKeyring->secretTool({"lookup", "service", kService, "account", kAddress}).out,
                     password.toUtf8());
        } else {
            QTRY_VERIFY(c->loginSheet->isVisible()); // the usual failure path
            QCOMPARE(c->mainViewStatusText->text(), QStringLiteral("Not Signed In To Gmail"));
            // The save box was on, so an empty store shows that a failed verification saves
            // nothing.
            QCOMPARE(mKeyring->itemCount(kService), 0);
        }
        QVERIFY(mAccounts->requests().isEmpty());

        // Looks at every connection made since the start, not just the last, so a password sent in
        // an earlier try would count too.
        bool sent = false;
        // Connections are numbered from 1: with 4 before and 6 now, numbers 5 and 6 are examined.
        for (int n = connectionsBefore + 1; n <= smtp->connectionCount(); ++n) {
            const QList<QJsonObject> session = smtp->connection(n);
            sent = sent || SmtpPeer::has(session, "auth");
            // Verifying an account must never begin a message.
            for (const QString& command : SmtpPeer::commands(session))
                QVERIFY2(!command.startsWith(QLatin1String("MAIL")), qPrintable(command));
        }
        QCOMPARE(sent, passwordSent);
        // Such a password could break up a line of the protocol, so it must be turned down without
        // even a connection.
        if (password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n')) ||
            password.contains(QChar(0)))
            QCOMPARE(smtp->connectionCount(), connectionsBefore); // refused before connecting
    }

    // App passwords as Google shows them lose their spaces; anything else is used as typed.
    void appPasswordForms_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("used");
        // The one form that is changed: four groups of four ASCII letters with a single blank
        // between them. Removing the three blanks leaves sixteen letters.
        QTest::newRow("grouped") << "abcd efgh ijkl mnop"
                                 << "abcdefghijklmnop";
        QTest::newRow("ungrouped") << "abcdefghijklmnop"
                                   << "abcdefghijklmnop";
        // Upper and lower case are accepted and kept as typed.
        QTest::newRow("mixed case") << "AbCd efGH ijkl MNOP"
                                    << "AbCdefGHijklMNOP";
        // From here on each row breaks the pattern in one way and must come back untouched, since
        // blanks can be a real part of an ordinary password.
        QTest::newRow("three groups") << "abcd efgh ijkl"
                                      << "abcd efgh ijkl";
        QTest::newRow("five groups") << "abcd efgh ijkl mnop qrst"
                                     << "abcd efgh ijkl mnop qrst";
        QTest::newRow("digits") << "abcd efgh ijk1 mnop"
                                << "abcd efgh ijk1 mnop";
        QTest::newRow("a tab") << "abcd\tefgh ijkl mnop"
                               << "abcd\tefgh ijkl mnop";
        QTest::newRow("two spaces") << "abcd  efgh ijkl mnop"
                                    << "abcd  efgh ijkl mnop";
        QTest::newRow("leading blank") << " abcd efgh ijkl mnop"
                                       << " abcd efgh ijkl mnop";
        QTest::newRow("trailing blank") << "abcd efgh ijkl mnop "
                                        << "abcd efgh ijkl mnop ";
        // The pattern takes a to z in either case, not every letter of Unicode.
        QTest::newRow("letters outside ASCII") << "äbcd efgh ijkl mnop"
                                               << "äbcd efgh ijkl mnop";
    }
    void appPasswordForms() {
        QFETCH(QString, typed);
        QFETCH(QString, used);
        // Tests the conversion by itself, without a host or a peer; cleanup() then finds no host
        // to remove, which is harmless.
        QCOMPARE(ungroupedAppPassword(typed), used);
    }

    // The grouped form is what goes to the server and into the store.
    void groupedAppPasswordSignsIn() {
        qputenv("TESSARO_SIGNIN", "smtp");
        // A peer of its own that knows just the password without blanks, so a sign-in with the
        // typed form would be refused.
        SmtpPeer appPassword({"--password", "abcdefghijklmnop"});
        QVERIFY2(appPassword.isReady(), qPrintable(appPassword.errorText()));
        QFile all(mBothCas), extra(appPassword.caFile());
        QVERIFY(all.open(QIODevice::ReadOnly) && extra.open(QIODevice::ReadOnly));
        // This peer has its own CA, so the common bundle is extended. The result goes to a second
        // file, which leaves cas.pem as it is for the other tests.
        const QString cafile =
            writeFile(mFiles.path(), QStringLiteral("more.pem"), all.readAll() + extra.readAll());
        // Set by hand, because useSmtpPeer() would select the common bundle, which doesn't include
        // this peer's CA.
        appPassword.useForSending();
        qputenv("TESSARO_CA_FILE", cafile.toUtf8());
        start();
        signInFromSheet(QStringLiteral("abcd efgh ijkl mnop"));
        QCOMPARE(mHost->signInOutcome(), QString());
        QCOMPARE(mKeyring->secretTool({"lookup", "service", kService, "account", kAddress}).out,
                 QByteArray("abcdefghijklmnop"));
        QCOMPARE(c->gmailpasswd->text(), QStringLiteral("abcd efgh ijkl mnop")); // shown as typed
    }

    // Two presses, and a deferred sign-in that lands while the first is verifying: one exchange.
    void signInPressedTwiceStartsOneExchange() {
        qputenv("TESSARO_SIGNIN", "smtp");
        const int before = mSmtp->connectionCount();
        start();
        bool landed = false;
        // A timer of zero fires on each pass of the event loop, also of the one that the
        // verification runs inside the first sign-in.
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            // A visible progress sheet tells that the exchange is under way. The flag is set
            // before the calls, so that the probe can't enter them a second time.
            if (c->progressSheet->isVisible() && !landed) {
                landed = true; // inside the verification's own loop
                c->doLogin();
                c->doLoginHelper();
            }
        });
        probe.start(0);
        signInFromSheet(kTestPassword);
        // The second press comes straight after the first, without waiting for any result.
        QTest::mouseClick(c->loginButton, Qt::LeftButton);
        QCOMPARE(mHost->signInOutcome(), QString());
        probe.stop();
        // Without this the test could pass although the probe never reached the verification.
        QVERIFY(landed);
        // A second sign-in would have been deferred from the second press, and would have run to
        // its end (it blocks) before a timer started now, of twice the deferral, fires.
        bool later = false;
        QTimer::singleShot(tessaro::scaledMilliseconds(kTessaroDeferralMs) * 2, this,
                           [&] { later = true; });
        QTRY_VERIFY(later);
        // One connection for the two presses and the two direct calls together.
        QCOMPARE(mSmtp->connectionCount() - before, 1);
    }

    // The line under the password field opens the help page of the app_password_help_url
    // setting in the desktop's browser.
    void appPasswordHelpLink_data() {
        // An empty setting stands for a key that isn't there, for which the built-in address must
        // be used.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QUrl>("opened");
        QTest::newRow("default") << QString()
                                 << QUrl("https://support.google.com/accounts/answer/185833");
        QTest::newRow("setting") << "https://help.example.test/app-passwords"
                                 << QUrl("https://help.example.test/app-passwords");
    }
    void appPasswordHelpLink() {
        QFETCH(QString, setting);
        QFETCH(QUrl, opened);
        // Refers to the preferences in the temporary home, since main() set the folders before the
        // application was made.
        QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, "net.brindlecove.tessaro");
        if (setting.isEmpty())
            prefs.remove("connection/app_password_help_url");
        else
            prefs.setValue("connection/app_password_help_url", setting);
        // Written out now, so that the value is there for the plug-in when start() loads it.
        prefs.sync();
        BrowserStandIn browser;
        // Takes over https addresses for the whole process, so no real browser is started.
        QDesktopServices::setUrlHandler("https", &browser, "openUrl");
        start();
        QLabel* help = c->appPasswordHelp;
        QVERIFY(help->isVisible());
        QCOMPARE(help->text().contains(QLatin1String("Use an app password for Gmail.")), true);
        // Under the password field.
        QVERIFY(help->geometry().top() >= c->gmailpasswd->geometry().bottom());
        // Positions are relative to the parent widget, so these comparisons count on both widgets
        // having the same one.
        QCOMPARE(help->geometry().left(), c->gmailpasswd->geometry().left());
        // Emits the link's signal directly, which saves finding its place in the text. The link
        // carries a keyword, so the address that opens has to come from the setting or the
        // default.
        Q_EMIT help->linkActivated(QStringLiteral("app-password-help"));
        // Released before the comparison, because a failed one returns at once and the receiver is
        // a local object.
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(browser.opened, QList<QUrl>{opened});
        prefs.remove("connection/app_password_help_url");
    }
};

// The folders have to be set before the application is made, so that settings never touch the
// user's own. The temporary home is declared first and so is removed last, after the test object
// and the application.
int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    QApplication app(argc, argv);
    SmtpSignInTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SmtpSignIn.moc"
