// The wait for the reply to the message's final dot, in a real window of the scripted host: a
// server that takes longer than the read time-out and the dead-man interval to accept a message
// still gets it once, with "Success!"; a reply that never comes, or a connection lost after the
// whole message went out, says that the message may have been sent, and Try Again asks first.
//
// Runs with TESSARO_TIME_SCALE=0.03: the 30-second time-outs and dead-man timer last 0.9 s, the
// 10-minute final-reply wait 18 s, and the slow peer's 35 seconds 1.05 s.

#include "AlertSupport.h"
#include "ProgressIndicator.h"
#include "SendingSupport.h"
#include "TessaroController.h"
#include "core/Settings.h"
#include "support/ScriptedHost.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kAccepting = QStringLiteral("The Server Is Accepting the Message...");
const QString kTimedOut = QStringLiteral(
    "Message Not Sent: The connection Timed Out. Please visit the FAQ for additional information");
const QString kLost =
    QStringLiteral("Connection Was Lost. Please visit the FAQ for additional information");
const QString kMayHaveBeenSent =
    QStringLiteral("\nThe server received the whole message but never confirmed it, so it may "
                   "have been sent. Check before you send it again.");

// Longer than the final-reply wait, for the alert that follows it.
constexpr int kAlertTimeOutMs = 60000;

} // namespace

class SendFinalReplyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void finalReply_data();
    void finalReply();
    void declinedRetryClosesTheDialog();
    void cancelWhileTheServerIsAccepting();

private:
    SmtpPeer* peerNamed(const QString& name) const;
    // Sends the pictures through this peer, which follows the script (if any).
    void sendThrough(SmtpPeer* peer, const QJsonObject& script = {});
    QMessageBox* theAlert() const;

    std::unique_ptr<SmtpPeer> mSlow;     // aiosmtpd, answering the dot after 35 s (scaled)
    std::unique_ptr<SmtpPeer> mScripted; // misbehaving on purpose
    std::unique_ptr<ScriptedHost> mHost;
    TessaroController* mPlugin = nullptr;
    QTemporaryDir mFiles;
    QStringList mPictures;
    // More than the connection's buffers on both sides hold, so that a server that closes
    // mid-upload does so before the whole message can have left, however slow it reads.
    QStringList mLargePictures;
};

void SendFinalReplyTest::initTestCase() {
    QCOMPARE(qgetenv("TESSARO_TIME_SCALE"), QByteArray("0.03"));
    const double slowSeconds = tessaro::scaledMilliseconds(35000) / 1000.0;
    mSlow = std::make_unique<SmtpPeer>(
        QStringList{QStringLiteral("--dot-delay"), QString::number(slowSeconds)});
    QVERIFY2(mSlow->isReady(), qPrintable(mSlow->errorText()));
    mScripted = std::make_unique<SmtpPeer>(QStringList{"--mode", "scripted"});
    QVERIFY2(mScripted->isReady(), qPrintable(mScripted->errorText()));
    // Large enough that the server's "upload" stage comes mid-message.
    for (int i = 0; i < 2; ++i)
        mPictures << writeFile(mFiles.path(), QStringLiteral("IMG_%1.jpg").arg(i),
                               randomBytes(300 * 1024, 40 + quint32(i)));
    mLargePictures << writeFile(mFiles.path(), QStringLiteral("LARGE.jpg"),
                                randomBytes(16 * 1024 * 1024, 77));
}

void SendFinalReplyTest::init() {
    mHost = std::make_unique<ScriptedHost>();
    mPlugin = mHost->loadPlugin(false);
    mPlugin->showProgressSheet();
}

void SendFinalReplyTest::cleanup() {
    for (QMessageBox* box : mHost->visibleAlerts())
        box->hide();
    mHost.reset();
    mPlugin = nullptr;
}

SmtpPeer* SendFinalReplyTest::peerNamed(const QString& name) const {
    return name == QLatin1String("slow") ? mSlow.get() : mScripted.get();
}

void SendFinalReplyTest::sendThrough(SmtpPeer* peer, const QJsonObject& script) {
    peer->useForSending();
    if (!script.isEmpty())
        peer->setScript(script);
    const bool closesMidUpload = script.value(QStringLiteral("stage")) == QLatin1String("upload");
    mPlugin->sendEmailWithArgs(makeRecord({QStringLiteral("a@example.com")},
                                          closesMidUpload ? mLargePictures : mPictures));
}

QMessageBox* SendFinalReplyTest::theAlert() const {
    const QList<QMessageBox*> alerts = mHost->visibleAlerts();
    return alerts.size() == 1 ? alerts.first() : nullptr;
}

void SendFinalReplyTest::finalReply_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<bool>("waitsForAcceptance"); // the sheet says so before the outcome
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("asksFirst"); // Try Again asks before it re-enables the controls

    QTest::newRow("accepted after 35 s") << "slow" << QJsonObject() << true << "Success!"
                                         << "Done Sending Gmail." << false;
    QTest::newRow("no reply after the dot")
        << "scripted" << QJsonObject{{"stage", "dot"}, {"action", "stall"}} << true << QString()
        << kTimedOut + kMayHaveBeenSent << true;
    QTest::newRow("closed after the dot")
        << "scripted" << QJsonObject{{"stage", "dot"}, {"action", "close"}} << false << QString()
        << kLost + kMayHaveBeenSent << true;
    // Before the whole message is out, or with the server's answer, nothing is uncertain.
    QTest::newRow("closed mid-upload")
        << "scripted" << QJsonObject{{"stage", "upload"}, {"action", "close"}} << false << QString()
        << kLost << false;
    QTest::newRow("refused after the dot")
        << "scripted"
        << QJsonObject{{"stage", "dot"}, {"action", "reply"}, {"reply", "554 5.7.0 Rejected"}}
        << false << QString() << "Message Not Sent. Unknown Error." << false;
}

void SendFinalReplyTest::finalReply() {
    QFETCH(QString, peer);
    QFETCH(QJsonObject, script);
    QFETCH(bool, waitsForAcceptance);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, asksFirst);
    SmtpPeer* server = peerNamed(peer);
    const int connectionsBefore = server->connectionCount();
    const int messagesBefore = server->messageCount();
    sendThrough(server, script);
    if (waitsForAcceptance) {
        // The whole message is out: the sheet says what the wait is, Cancel stays, and the
        // dead-man timer no longer runs.
        QTRY_COMPARE(mPlugin->progressSheetText->text(), kAccepting);
        QVERIFY(mPlugin->progressSheet->isVisible());
        QVERIFY(mPlugin->progressSheetCancelButton->isVisible());
        QVERIFY(mPlugin->progressSheetCancelButton->isEnabled());
        QVERIFY(mPlugin->progressSheetProgressBar->isIndeterminate());
        QVERIFY(!mPlugin->mailer()->deadManTimerArmed());
    }
    QTRY_VERIFY_WITH_TIMEOUT(theAlert(), kAlertTimeOutMs);
    QMessageBox* box = theAlert();
    QCOMPARE(box->text(), title);
    QCOMPARE(box->informativeText(), message);
    QCOMPARE(server->connectionCount(), connectionsBefore + 1);

    if (title == QLatin1String("Success!")) {
        QCOMPARE(buttonTexts(box), QStringList{"OK"});
        QCOMPARE(server->messageCount(), messagesBefore + 1);
        buttonWithText(box, QStringLiteral("OK"))->click();
        QCOMPARE(mHost->controller.cancelCount, 1);
        return;
    }
    QCOMPARE(buttonTexts(box), (QStringList{"Try Again", "Quit"}));
    buttonWithText(box, QStringLiteral("Try Again"))->click();
    if (asksFirst) {
        QTRY_VERIFY(theAlert() && theAlert() != box);
        QMessageBox* question = theAlert();
        QCOMPARE(question->text(), QStringLiteral("Try Again?"));
        QCOMPARE(question->informativeText(),
                 QStringLiteral("The server may already have accepted the message. If you send "
                                "it again, the recipients may get it twice."));
        // The safe answer is the default.
        QCOMPARE(buttonTexts(question), (QStringList{"Quit", "Try Again"}));
        QCOMPARE(mHost->controller.enableCount, 0); // nothing can be sent again yet
        buttonWithText(question, QStringLiteral("Try Again"))->click();
    }
    QTRY_VERIFY(mHost->visibleAlerts().isEmpty());
    QCOMPARE(mHost->controller.enableCount, 1);
    QCOMPARE(mHost->controller.cancelCount, 0);
}

void SendFinalReplyTest::declinedRetryClosesTheDialog() {
    sendThrough(mScripted.get(), {{"stage", "dot"}, {"action", "close"}});
    QTRY_VERIFY(theAlert());
    QMessageBox* box = theAlert();
    buttonWithText(box, QStringLiteral("Try Again"))->click();
    QTRY_VERIFY(theAlert() && theAlert() != box);
    theAlert()->defaultButton()->click(); // Quit
    QTRY_VERIFY(mHost->visibleAlerts().isEmpty());
    QCOMPARE(mHost->controller.enableCount, 0);
    QCOMPARE(mHost->controller.cancelCount, 1);
}

void SendFinalReplyTest::cancelWhileTheServerIsAccepting() {
    const int connection = mScripted->connectionCount() + 1;
    sendThrough(mScripted.get(), {{"stage", "dot"}, {"action", "stall"}});
    QTRY_COMPARE(mPlugin->progressSheetText->text(), kAccepting);
    mPlugin->progressSheetCancelButton->click();
    QTRY_VERIFY(!mPlugin->progressSheet->isVisible());
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(mHost->visibleAlerts().isEmpty());
    QTRY_VERIFY(SmtpPeer::has(mScripted->connection(connection), "closed"));
}

QTEST_MAIN(SendFinalReplyTest)
#include "tst_send_final_reply.moc"
