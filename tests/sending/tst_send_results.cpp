// The controller's send step and send results, in a real window of the scripted host: the
// sending text and bar, the bar's advance, cancel, the outcome alerts and their dismissal,
// and whole sends to the SMTPS peers.

#include "AlertSupport.h"
#include "ProgressIndicator.h"
#include "SendingSupport.h"
#include "TessaroController.h"
#include "support/ScriptedHost.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslError>
#include <QtTest>

namespace {

// Two outcomes share this text: a reported connection time-out and the dead-man timer firing.
const QString kTimedOut = QStringLiteral(
    "Message Not Sent: The connection Timed Out. Please visit the FAQ for additional information");
// Stands alone when no reason is known. The refusal tests append "\n" and one line with the
// reason, so a change here moves their expected texts too.
const QString kUnknownError = QStringLiteral("Message Not Sent. Unknown Error.");
// Certificate failures end in this text plus a reason line, since they break off the connection
// before any SMTP command is sent.
const QString kLost =
    QStringLiteral("Connection Was Lost. Please visit the FAQ for additional information");

// Whether a command of this verb reached the server.
bool sentCommand(const QStringList& commands, const QString& verb) {
    // Matches the start of the line, so "MAIL" finds a whole "MAIL FROM:<...>" command in any
    // case. An empty verb would match every command, and an empty list gives false.
    return std::any_of(commands.begin(), commands.end(), [&](const QString& command) {
        return command.startsWith(verb, Qt::CaseInsensitive);
    });
}

} // namespace

// Runs the controller against local SMTP peers and reads the result from both ends: the sheet,
// alerts and callback counts in the window, and the commands and messages at the server. The peers
// live for the whole run, so their counts keep growing and tests compare against a count taken
// beforehand. Host and plugin are new for each data row, so their counts start from zero.
class SendResultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() and cleanup() around every data row, not just once for each test
    // function.
    void init();
    void cleanup();

    // Qt Test pairs a function with its rows by the _data suffix, so both names have to change
    // together.
    void outcomeAlerts_data();
    void outcomeAlerts();
    void cancelledOutcomeShowsNoAlert();
    void dataSentAdvancesTheBar_data();
    void dataSentAdvancesTheBar();
    void sendShowsSizeAndProgressThenSuccess();
    void cancelButtonStopsTheSend();
    void tryAgainAfterRefusedLogin();
    void refusedLoginNamesAppPasswords_data();
    void refusedLoginNamesAppPasswords();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void nonAsciiMailboxes_data();
    void nonAsciiMailboxes();

private:
    // The one visible alert, once it is there.
    QMessageBox* waitForAlert();

    // The default server, chosen again by init() before each row. It also plays the server without
    // SMTPUTF8 and, once the CA file is swapped, the one with an untrusted certificate.
    std::unique_ptr<SmtpPeer> mPeer;
    // Follows the script set last, so a test sets its own script before it sends.
    std::unique_ptr<SmtpPeer> mScripted;
    std::unique_ptr<SmtpPeer> mSmallPeer;     // announces SIZE 1 MiB
    std::unique_ptr<SmtpPeer> mOtherHostPeer; // its certificate names another host
    std::unique_ptr<SmtpPeer> mUtf8Peer;      // offers SMTPUTF8
    // Rebuilt for each row. The plugin pointer below comes from it and must not be used once it is
    // reset.
    std::unique_ptr<ScriptedHost> mHost;
    TessaroController* mPlugin = nullptr;
    // Removes its directory when destroyed, so the paths in mPictures hold as long as the test
    // object does.
    QTemporaryDir mFiles;
    QStringList mPictures;
    QList<QByteArray> mPictureBytes;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs against a peer
// that did not start.
void SendResultsTest::initTestCase() {
    mPeer = std::make_unique<SmtpPeer>();
    QVERIFY2(mPeer->isReady(), qPrintable(mPeer->errorText()));
    mScripted = std::make_unique<SmtpPeer>(QStringList{"--mode", "scripted"});
    QVERIFY2(mScripted->isReady(), qPrintable(mScripted->errorText()));
    // The pictures alone come to 1,228,803 bytes, above this limit of 1,048,576 before any
    // encoding is added, so the shared message is too large for this peer.
    mSmallPeer = std::make_unique<SmtpPeer>(QStringList{"--size", "1048576"});
    QVERIFY2(mSmallPeer->isReady(), qPrintable(mSmallPeer->errorText()));
    mOtherHostPeer = std::make_unique<SmtpPeer>(QStringList{"--cert-host", "mail.example"});
    QVERIFY2(mOtherHostPeer->isReady(), qPrintable(mOtherHostPeer->errorText()));
    mUtf8Peer = std::make_unique<SmtpPeer>(QStringList{"--smtputf8"});
    QVERIFY2(mUtf8Peer->isReady(), qPrintable(mUtf8Peer->errorText()));
    // The pictures are 409,600, 409,601 and 409,602 bytes long. An encoding that turns three bytes
    // into four brings them to about 1,638,400, the "1.6 MB" that the refusal texts expect.
    for (int i = 0; i < 3; ++i) {
        mPictureBytes << randomBytes(400 * 1024 + i, 20 + quint32(i));
        mPictures << writeFile(mFiles.path(), QStringLiteral("IMG_%1.jpg").arg(i),
                               mPictureBytes.last());
    }
}

// Selecting mPeer first undoes the choice of a row that sent through another server. A test that
// needs a different peer calls useForSending() itself, after this.
void SendResultsTest::init() {
    mPeer->useForSending();
    mHost = std::make_unique<ScriptedHost>();
    mPlugin = mHost->loadPlugin(false);
    mPlugin->showProgressSheet(); // the export road has it up when the send starts
    // Several tests check that the sheet goes away, which would prove nothing if it had never been
    // up.
    QVERIFY(mPlugin->progressSheet->isVisible());
}

// Also runs after a failed row, and several tests end with their alert still open. The alerts are
// hidden while the host that lists them still exists.
void SendResultsTest::cleanup() {
    for (QMessageBox* box : mHost->visibleAlerts())
        box->hide();
    mHost.reset();
    mPlugin = nullptr;
}

// Returns null both when no alert comes in time and when there is not exactly one after the extra
// watch, so callers check the result before using it.
QMessageBox* SendResultsTest::waitForAlert() {
    if (!waitUntil([this] { return !mHost->visibleAlerts().isEmpty(); }))
        return nullptr;
    watchFor(kNothingMoreMs); // a second alert would show here
    // Read again after the watch, because the list that ended the first wait may have changed
    // since.
    const QList<QMessageBox*> alerts = mHost->visibleAlerts();
    return alerts.size() == 1 ? alerts.first() : nullptr;
}

// Each row gives an outcome name, the alert it leads to, the button to press and which of the two
// host callbacks must follow: controls enabled again, or the dialog closed.
void SendResultsTest::outcomeAlerts_data() {
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("reEnabled"); // else the export dialog closes

    const QStringList retry{"Try Again", "Quit"};
    const QStringList ok{"OK"};
    QTest::newRow("sent, OK") << QString(kMailerMessageSent) << "Success!"
                              << "Done Sending Gmail." << ok << "OK" << false;
    // Adds two rows for one outcome, because the buttons lead to opposite callbacks: Try Again
    // enables the controls, Quit closes the dialog. The name serves both as the row's label and as
    // the outcome posted.
    const auto retryRows = [&](const char* name, const QString& message) {
        QTest::addRow("%s, Try Again", name)
            << QString(name) << QString() << message << retry << "Try Again" << true;
        QTest::addRow("%s, Quit", name)
            << QString(name) << QString() << message << retry << "Quit" << false;
    };
    retryRows(kMailerMessageNotSent, "Message Not Sent. Unknown Error.");
    retryRows(kMailerConnectionTimedOut, kTimedOut);
    retryRows(kMailerConnectionLost,
              "Connection Was Lost. Please visit the FAQ for additional information");
    retryRows(kMailerAuthenticationFailed, "Message Not Sent: Authentication Failed.");
    retryRows(kDeadManTimerFired, kTimedOut);
    // There is nothing to retry here: OK is the only button, and it closes the dialog as it does
    // after a success.
    QTest::newRow("terminated, OK") << QString(kMailerConnectionTerminated) << QString()
                                    << "Connection Terminated" << ok << "OK" << false;
    // A name the controller does not know still brings up an alert, with empty texts and an OK
    // that closes the dialog, so the user is not left without a way on.
    QTest::newRow("unknown outcome, OK")
        << "SomethingElse" << QString() << QString() << ok << "OK" << false;
}

// Hands the outcome straight to the controller, with no send and no server, so each row tests only
// the alert and what its button does.
void SendResultsTest::outcomeAlerts() {
    QFETCH(QString, outcome);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QStringList, buttons);
    QFETCH(QString, press);
    QFETCH(bool, reEnabled);

    mPlugin->mailerDidPostNotification(outcome);
    // Checked before any waiting: the sheet must be down and its text cleared by the time the call
    // returns, not at some later turn of the event loop.
    QVERIFY(!mPlugin->progressSheet->isVisible());
    QCOMPARE(mPlugin->progressSheetText->text(), QString());
    QMessageBox* box = waitForAlert();
    QVERIFY(box);
    QCOMPARE(box->text(), title);
    QCOMPARE(box->informativeText(), message);
    QCOMPARE(buttonTexts(box), buttons);
    QCOMPARE(box->window(), box); // an alert of its own, on the host window
    // The alert's parent may be any widget inside the host window, so the comparison is between
    // windows and not with the parent itself.
    QCOMPARE(box->parentWidget()->window(), mHost->window.get());

    QAbstractButton* button = buttonWithText(box, press);
    QVERIFY(button);
    button->click();
    QVERIFY(waitUntil([this] { return mHost->visibleAlerts().isEmpty(); }));
    // Both counts start at zero with the new host, so this pair shows that exactly one callback
    // came, and came once.
    QCOMPARE(mHost->controller.enableCount, reEnabled ? 1 : 0);
    QCOMPARE(mHost->controller.cancelCount, reEnabled ? 0 : 1);
}

// A cancel is the user's own doing, so nothing needs acknowledging: the sheet goes down at once,
// the controls come back and the export dialog stays open.
void SendResultsTest::cancelledOutcomeShowsNoAlert() {
    mPlugin->mailerDidPostNotification(QString::fromLatin1(kMailerRequestCancelled));
    QVERIFY(!mPlugin->progressSheet->isVisible());
    // Gives a late alert time to appear; without the wait, the check below could pass too early.
    watchFor(kNothingMoreMs);
    QVERIFY(mHost->visibleAlerts().isEmpty());
    QCOMPARE(mHost->controller.enableCount, 1);
    QCOMPARE(mHost->controller.cancelCount, 0);
}

// The bar counts whole units of 1024 bytes and drops the rest of each block: 1023 bytes add 0,
// 1500 add 1 (476 bytes are dropped), 4096 add 4 and 1,048,576 add 1024.
void SendResultsTest::dataSentAdvancesTheBar_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<double>("advance");
    QTest::newRow("1023 bytes") << 1023 << 0.0;
    QTest::newRow("1500 bytes") << 1500 << 1.0;
    QTest::newRow("4096 bytes") << 4096 << 4.0;
    QTest::newRow("one mebibyte") << 1048576 << 1024.0;
}

void SendResultsTest::dataSentAdvancesTheBar() {
    QFETCH(int, bytes);
    QFETCH(double, advance);
    ProgressIndicator* bar = mPlugin->progressSheetProgressBar;
    // Starts busy, so that the later check shows that arriving data ends the busy state. Starting
    // at 10 tells adding from overwriting, and the maximum of 2048 leaves room for the largest
    // result, 10 + 1024 = 1034.
    bar->setIndeterminate(true);
    bar->setMaxValue(2048);
    bar->setDoubleValue(10);
    mPlugin->mailerDidSendData(QByteArray(bytes, 'x'));
    QVERIFY(!bar->isIndeterminate());
    QCOMPARE(bar->doubleValue(), 10 + advance);
}

// Follows one send from its first texts to the message the server stored. The checks up to the
// wait for the alert run without returning to the event loop, so they see the sheet as the call
// left it, before progress can move the bar.
void SendResultsTest::sendShowsSizeAndProgressThenSuccess() {
    const int before = mPeer->messageCount();
    // The second recipient has a comma inside a quoted name. It must not split the address: the
    // envelope checked below holds exactly two plain addresses.
    const MailerArguments args = makeRecord(
        {QStringLiteral("a@example.com"), QStringLiteral("\"Doe, Jane\" <b@example.com>")},
        mPictures, {kMailerFlagBcc});
    mPlugin->sendEmailWithArgs(args);

    // Started: the size, in small type, an animated busy bar, and a live cancel button.
    const qint64 size = mPlugin->mailer()->smtpObject()->messageSize();
    // The encoded message has to be larger than the three pictures of 400 KiB. This also keeps the
    // size text and the bar's maximum, both derived from this number, from being compared against
    // zero.
    QVERIFY(size > 3 * 400 * 1024);
    const QString sizeText = BC_PluginCore().returnFileSizeFormattedForUI(quint64(size));
    QCOMPARE(mPlugin->progressSheetText->text(),
             QStringLiteral("Sending Message (Size: %1)").arg(sizeText));
    QVERIFY(mPlugin->progressSheetText->font().pointSizeF() < QFont().pointSizeF());
    ProgressIndicator* bar = mPlugin->progressSheetProgressBar;
    QVERIFY(bar->isIndeterminate());
    QVERIFY(bar->isAnimating());
    // The factor is 1/1024, so the maximum is in the same unit as the advance for data sent. It
    // keeps its fraction, while the advance of each block is whole.
    QCOMPARE(bar->maxValue(), double(size) * 0.0009765625);
    QCOMPARE(bar->doubleValue(), 0.0);
    QVERIFY(mPlugin->progressSheetCancelButton->isVisible());
    QVERIFY(mPlugin->progressSheetCancelButton->isEnabled());
    QVERIFY(mPlugin->progressSheet->isVisible());

    QMessageBox* box = waitForAlert();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Success!"));
    QCOMPARE(box->informativeText(), QStringLiteral("Done Sending Gmail."));
    QVERIFY(!mPlugin->progressSheet->isVisible());
    // The bar followed the bytes: whole kibibytes of each even block, never beyond the size.
    // ("Message Sent. Finishing Up..." made it busy again before the sheet went down.)
    QVERIFY(bar->doubleValue() > bar->maxValue() * 0.9);
    // Each block may lose up to 1023 bytes to rounding down, so the sum ends somewhat below the
    // maximum. The check above allows a tenth for that; this one guards against counting too much.
    QVERIFY(bar->doubleValue() <= bar->maxValue());
    // Taking the sheet down gives the next text the regular font back.
    QCOMPARE(mPlugin->progressSheetText->font(), QFont());

    buttonWithText(box, QStringLiteral("OK"))->click();
    QCOMPARE(mHost->controller.cancelCount, 1);

    QCOMPARE(mPeer->messageCount(), before + 1);
    // The peer numbers its messages from 1, so the new one is the old count plus one.
    const QJsonObject received = mPeer->message(before + 1);
    QCOMPARE(received.value("rcpt_tos").toArray(), (QJsonArray{"a@example.com", "b@example.com"}));
    // The blind copy is in the envelope only.
    const QString headers = received["analysis"]["raw_headers"].toString();
    // The line break straight after the address shows that the To line ends there, with no second
    // recipient behind it.
    QVERIFY(headers.contains(QStringLiteral("\r\nTo: a@example.com\r\n")));
    QVERIFY(!headers.contains(QStringLiteral("b@example.com")));
    QVERIFY(!headers.contains(QStringLiteral("Doe")));
    const QJsonArray parts = received["analysis"]["parts"].toArray();
    // One part comes ahead of the three pictures, which puts the last picture at index 3.
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(3)["filename"].toString(), QStringLiteral("IMG_2.jpg"));
}

// The server goes silent during the send, so only the cancel can end it. The test then follows the
// cancel in the sheet, in the host's callbacks and at the server's end of the connection.
void SendResultsTest::cancelButtonStopsTheSend() {
    mScripted->useForSending();
    mScripted->setScript({{"stage", "data"}, {"action", "stall"}});
    // Taken before the send: connections are numbered from 1, so this will be the number of the
    // one about to open.
    const int connection = mScripted->connectionCount() + 1;
    mPlugin->sendEmailWithArgs(makeRecord({QStringLiteral("a@example.com")}, mPictures));
    // Waits until the server has really stalled. An earlier click would cancel a send that was
    // still connecting or logging in, which is a different case.
    QVERIFY(
        waitUntil([&] { return SmtpPeer::has(mScripted->connection(connection), "misbehave"); }));

    mPlugin->progressSheetCancelButton->click();
    // Cancelling: the text says so, the button is gone, the bar is busy.
    QCOMPARE(mPlugin->progressSheetText->text(), QStringLiteral("Cancelling..."));
    QVERIFY(!mPlugin->progressSheetCancelButton->isVisible());
    QVERIFY(mPlugin->progressSheetProgressBar->isIndeterminate());

    QVERIFY(waitUntil([this] { return !mPlugin->progressSheet->isVisible(); }));
    QCOMPARE(mHost->controller.enableCount, 1);
    watchFor(kNothingMoreMs);
    QVERIFY(mHost->visibleAlerts().isEmpty());
    QCOMPARE(mHost->controller.cancelCount, 0);
    // The sheet going down does not show that the connection is closed; the server's own record
    // does.
    QVERIFY(waitUntil([&] { return SmtpPeer::has(mScripted->connection(connection), "closed"); }));
}

// Covers the whole retry: a refused login, Try Again, then a second send with the right password
// in the same window.
void SendResultsTest::tryAgainAfterRefusedLogin() {
    MailerArguments args = makeRecord({QStringLiteral("a@example.com")}, mPictures);
    args.password = QStringLiteral("not-the-password");
    mPlugin->sendEmailWithArgs(args);
    QMessageBox* box = waitForAlert();
    QVERIFY(box);
    QCOMPARE(box->text(), QString());
    // The peer's refusal is a 535, so the alert adds what Gmail wants instead.
    QCOMPARE(box->informativeText(), QStringLiteral("Message Not Sent: Authentication Failed. ") +
                                         QString::fromUtf8(kBCAppPasswordAdvice));
    buttonWithText(box, QStringLiteral("Try Again"))->click();
    QCOMPARE(mHost->controller.enableCount, 1);
    QCOMPARE(mHost->controller.cancelCount, 0);

    // A new press on Export builds a new record and a new mailer.
    const int before = mPeer->messageCount();
    BC_Mailer* first = mPlugin->mailer();
    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching freed memory. The plain pointer to the first mailer must not be used after the
    // second send starts.
    QPointer<SmtpClient> firstClient = first->smtpObject();
    // The first outcome took the sheet down, so it has to be up again before the second send, as
    // init() does for the first.
    mPlugin->showProgressSheet();
    args.password = kTestPassword;
    mPlugin->sendEmailWithArgs(args);
    QVERIFY(firstClient.isNull()); // the earlier mailer and its client are gone
    box = waitForAlert();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Success!"));
    QCOMPARE(mPeer->messageCount(), before + 1);
}

// Gmail's refusals of the send's own AUTH: a normal password (535) or an account that must use
// an app password (534) get the outcome's own text and the app-password advice; other refusals not.
void SendResultsTest::refusedLoginNamesAppPasswords_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("advice");
    // In a reply of several lines, a hyphen after the code means that more follows and a space
    // marks the last line. The script holds both lines, so the code has to be recognised in the
    // joined reply.
    QTest::newRow("Gmail's 535-5.7.8")
        << "pass"
        << "535-5.7.8 Username and Password not accepted. For more information, go to\r\n"
           "535 5.7.8  https://support.google.com/mail/?p=BadCredentials x - gsmtp"
        << true;
    QTest::newRow("Gmail's 534-5.7.9")
        << "pass"
        << "534-5.7.9 Application-specific password required. For more information, go to\r\n"
           "534 5.7.9  https://support.google.com/mail/?p=InvalidSecondFactor x - gsmtp"
        << true;
    // The basic code is enough for the advice; the enhanced code need not be there.
    QTest::newRow("534 without an enhanced code") << "pass"
                                                  << "534 Use another password" << true;
    // The code counts at whichever login step it arrives, here as early as the user name.
    QTest::newRow("535 to the user name") << "user"
                                          << "535 5.7.8 No such account" << true;
    // A 4xx reply is temporary and says nothing about the password, so advice to change it would
    // mislead.
    QTest::newRow("454, a passing failure") << "pass"
                                            << "454 4.7.0 Try again later" << false;
    QTest::newRow("504 to AUTH LOGIN") << "auth"
                                       << "504 5.5.4 Unrecognised authentication type" << false;
}

void SendResultsTest::refusedLoginNamesAppPasswords() {
    QFETCH(QString, stage);
    QFETCH(QString, reply);
    QFETCH(bool, advice);
    mScripted->useForSending();
    mScripted->setScript({{"stage", stage}, {"action", "reply"}, {"reply", reply}});
    mPlugin->sendEmailWithArgs(makeRecord({QStringLiteral("a@example.com")}, mPictures));
    QMessageBox* box = waitForAlert();
    QVERIFY(box);
    const QString outcomeText = QStringLiteral("Message Not Sent: Authentication Failed.");
    // The whole text is compared, so the rows without advice also show that nothing was added to
    // the outcome.
    QCOMPARE(box->informativeText(),
             advice ? outcomeText + QLatin1Char(' ') + QString::fromUtf8(kBCAppPasswordAdvice)
                    : outcomeText);
    QCOMPARE(buttonTexts(box), (QStringList{"Try Again", "Quit"}));
}

// A refusal for the message's size names both sizes; a certificate that fails verification
// names the reason. The outcome's texts and buttons stay; the reason is a line of its own. The
// pictures make a message of about 1.6 MB.
void SendResultsTest::refusalsSayWhy_data() {
    // The rows cover a refusal at each point where the size can matter: before MAIL, on MAIL,
    // during the upload and after the dot. The two certificate failures come before all of these.
    QTest::addColumn<QString>("peer"); // "small", "scripted", "other host", "untrusted"
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("neverSent"); // a command that must not reach the server

    const QString tooLarge = kUnknownError + QStringLiteral("\nThe message is 1.6 MB; ");
    // A size of 0 leaves the key out of the script, for the rows where the server announces no
    // limit. The alert can then give only the message's own size.
    const auto reply = [](const char* stage, const char* text, int size = 0) {
        QJsonObject script{{"stage", stage}, {"action", "reply"}, {"reply", text}};
        if (size > 0)
            script.insert("size", size);
        return script;
    };
    // The limit is known from the EHLO reply, so the send stops by itself and not even MAIL goes
    // out.
    QTest::newRow("over the SIZE of EHLO")
        << "small" << QJsonObject() << tooLarge + "the server takes at most 1 MB."
        << "MAIL";
    // The announced 52,428,800 bytes are 50 × 1,048,576, shown as 50 MB. After a refused MAIL the
    // transaction is over, so DATA must not follow.
    QTest::newRow("552 after MAIL FROM SIZE=")
        << "scripted" << reply("mail", "552 5.3.4 Message size exceeds fixed limit", 52428800)
        << tooLarge + "the server takes at most 50 MB."
        << "DATA";
    QTest::newRow("552 after MAIL FROM, no SIZE announced")
        << "scripted" << reply("mail", "552 Message too large")
        << kUnknownError + "\nThe message is 1.6 MB, more than the server takes."
        << "DATA";
    // 36,700,160 bytes are 35 × 1,048,576. The message is far below that, yet the server's 5.2.3
    // decides and the alert names both sizes. By the final dot every command has gone out, so no
    // forbidden one is listed.
    QTest::newRow("Gmail's 552-5.2.3 after the dot")
        << "scripted"
        << reply("dot",
                 "552-5.2.3 Your message exceeded Google's message size limits. Please visit\r\n"
                 "552 5.2.3  https://support.google.com/mail/?p=MaxSizeError x - gsmtp",
                 36700160)
        << tooLarge + "the server takes at most 35 MB." << QString();
    QTest::newRow("552 5.3.4 during the upload")
        << "scripted" << reply("upload", "552 5.3.4 Message too big")
        << kUnknownError + "\nThe message is 1.6 MB, more than the server takes." << QString();
    // Same basic code and same announced limit as the Gmail row, but 5.2.2 is about the mailbox.
    // Going by 552 alone would wrongly blame the size.
    QTest::newRow("552 5.2.2, a full mailbox, says nothing of size")
        << "scripted" << reply("dot", "552 5.2.2 Mailbox full", 36700160) << kUnknownError
        << QString();
    const QString certificate =
        kLost + QStringLiteral("\nThe server's certificate could not be verified: ");
    // The reason is taken from QSslError itself, so the expected text follows the wording of the
    // Qt in use. Verification fails during the TLS handshake, before EHLO could be sent.
    QTest::newRow("certificate for another host")
        << "other host" << QJsonObject()
        << certificate + QSslError(QSslError::HostNameMismatch).errorString() << "EHLO";
    QTest::newRow("certificate from an unknown authority")
        << "untrusted" << QJsonObject()
        << certificate + QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString()
        << "EHLO";
}

// Checks each refusal at both ends: the alert's full text and buttons, then that the server saw no
// forbidden command and stored no message.
void SendResultsTest::refusalsSayWhy() {
    QFETCH(QString, peer);
    QFETCH(QJsonObject, script);
    QFETCH(QString, message);
    QFETCH(QString, neverSent);
    SmtpPeer* server = peer == "small"        ? mSmallPeer.get()
                       : peer == "scripted"   ? mScripted.get()
                       : peer == "other host" ? mOtherHostPeer.get()
                                              : mPeer.get();
    server->useForSending();
    // Set after useForSending(), so that this is the value in force when the send starts.
    if (peer == "untrusted") // a CA of its own that vouches for no one here
        qputenv("TESSARO_CA_FILE", mOtherHostPeer->caFile().toUtf8());
    if (!script.isEmpty())
        server->setScript(script);
    const int connection = server->connectionCount() + 1;
    const int messagesBefore = server->messageCount();

    mPlugin->sendEmailWithArgs(makeRecord({QStringLiteral("a@example.com")}, mPictures));
    QTRY_COMPARE(mHost->visibleAlerts().size(), 1);
    QMessageBox* box = mHost->visibleAlerts().first();
    QCOMPARE(box->text(), QString());
    QCOMPARE(box->informativeText(), message);
    QCOMPARE(buttonTexts(box), (QStringList{"Try Again", "Quit"}));
    // An empty verb would match any command, so rows without a forbidden command skip the check.
    if (!neverSent.isEmpty())
        QVERIFY(!sentCommand(SmtpPeer::commands(server->connection(connection)), neverSent));
    QCOMPARE(server->messageCount(), messagesBefore);
}

// An address that is not ASCII before the @ travels with SMTPUTF8 where the server offers it;
// elsewhere the send is refused before the transaction begins, naming the address. A domain
// outside ASCII needs nothing: it travels in its ASCII form.
void SendResultsTest::nonAsciiMailboxes_data() {
    QTest::addColumn<bool>("offered"); // the server offers SMTPUTF8
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("message"); // empty: sent
    QTest::addColumn<QJsonArray>("envelope");
    QTest::addColumn<bool>("smtpUtf8"); // MAIL FROM carries SMTPUTF8

    // Builds the full expected text, with the bare address and without the display name.
    const auto refusal = [](const char* address) {
        return kUnknownError + QStringLiteral("\nThe mail server cannot take the address %1: it "
                                              "accepts no characters outside ASCII before the @.")
                                   .arg(QString::fromUtf8(address));
    };
    QTest::newRow("jörg, offered") << true << QStringList{"jörg@example.com"} << QString()
                                   << QJsonArray{"jörg@example.com"} << true;
    QTest::newRow("jörg, not offered") << false << QStringList{"jörg@example.com"}
                                       << refusal("jörg@example.com") << QJsonArray() << false;
    // One such address stops the whole send, including the copy for the ASCII recipient, and the
    // alert names the address at fault and not the first in the list.
    QTest::newRow("a later recipient in Greek, not offered")
        << false << QStringList{"a@example.com", "\"Δοκιμή\" <δοκιμή@example.gr>"}
        << refusal("δοκιμή@example.gr") << QJsonArray() << false;
    QTest::newRow("a later recipient in Greek, offered")
        << true << QStringList{"a@example.com", "\"Δοκιμή\" <δοκιμή@example.gr>"} << QString()
        << QJsonArray{"a@example.com", "δοκιμή@example.gr"} << true;
    // The domain becomes its xn-- form, so the whole address is ASCII and a server without
    // SMTPUTF8 accepts it.
    QTest::newRow("only the domain outside ASCII, not offered")
        << false << QStringList{"bob@bücher.example"} << QString()
        << QJsonArray{"bob@xn--bcher-kva.example"} << false;
    // An offer alone must not add the option to MAIL FROM; only an address that needs it does.
    QTest::newRow("ASCII, offered") << true << QStringList{"a@example.com"} << QString()
                                    << QJsonArray{"a@example.com"} << false;
}

// An empty expected message means the row must succeed. The refused rows return early, since there
// is no stored message to look at.
void SendResultsTest::nonAsciiMailboxes() {
    QFETCH(bool, offered);
    QFETCH(QStringList, recipients);
    QFETCH(QString, message);
    QFETCH(QJsonArray, envelope);
    QFETCH(bool, smtpUtf8);
    SmtpPeer* server = offered ? mUtf8Peer.get() : mPeer.get();
    server->useForSending();
    const int connection = server->connectionCount() + 1;
    const int messagesBefore = server->messageCount();

    mPlugin->sendEmailWithArgs(makeRecord(recipients, mPictures));
    QTRY_COMPARE(mHost->visibleAlerts().size(), 1);
    QMessageBox* box = mHost->visibleAlerts().first();
    const QStringList commands = SmtpPeer::commands(server->connection(connection));
    if (!message.isEmpty()) {
        QCOMPARE(box->informativeText(), message);
        QCOMPARE(buttonTexts(box), (QStringList{"Try Again", "Quit"}));
        QVERIFY(!sentCommand(commands, QStringLiteral("MAIL"))); // nothing of the transaction
        QCOMPARE(server->messageCount(), messagesBefore);
        return;
    }
    QCOMPARE(box->text(), QStringLiteral("Success!"));
    QCOMPARE(server->messageCount(), messagesBefore + 1);
    const QJsonObject received = server->message(messagesBefore + 1);
    // Compares the addresses as the server received them, in order and without display names.
    QCOMPARE(received.value("rcpt_tos").toArray(), envelope);
    // Compared in both directions: the option must be there when needed and absent when not.
    QCOMPARE(received.value("mail_options").toArray().contains(QStringLiteral("SMTPUTF8")),
             smtpUtf8);
}

QTEST_MAIN(SendResultsTest)
#include "tst_send_results.moc"
