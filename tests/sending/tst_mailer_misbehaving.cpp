// Sends to a server that misbehaves on purpose at each stage of the exchange: it closes the
// connection, ends the session with 421, refuses, answers with over-long or malformed lines, or
// goes silent. Every case ends in one outcome, reported once, without a hang.
//
// Runs with TESSARO_TIME_SCALE=0.1: the 30-second time-outs and dead-man timer last 3 seconds.

#include "SendingSupport.h"

#include "core/Settings.h"

#include <QtTest>

namespace {

const QStringList kStages{"greeting", "ehlo", "auth", "user",   "pass",
                          "mail",     "rcpt", "data", "upload", "dot"};

// Long enough that the server's "upload" stage comes mid-message, and, when the server stops
// reading, that the upload backs up in the socket buffers instead of fitting into them.
constexpr qsizetype kAttachmentBytes = 6 * 1024 * 1024;

} // namespace

class MailerMisbehavingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void misbehaviour_data();
    void misbehaviour();
    void replyLineLengthLimit_data();
    void replyLineLengthLimit();
    void stallEndsInTimeOut_data();
    void stallEndsInTimeOut();
    void stallEndsInDeadManAndStopsTheExchange_data();
    void stallEndsInDeadManAndStopsTheExchange();
    void cancelAtEachStage_data();
    void cancelAtEachStage();
    void deadManTimerIsReArmedByEachBlock();
    void debugLinesOfFailures_data();
    void debugLinesOfFailures();
    void destroyingTheMailerMidSendReportsNothing();

private:
    struct Send {
        MailerRecorder recorder;
        std::unique_ptr<BC_Mailer> mailer;
    };
    // Starts a send against the scripted server with this script.
    std::unique_ptr<Send> start(const QJsonObject& script, const QStringList& flags = {});
    // Waits until the server's newest connection has reached its misbehaving stage.
    bool waitForStage(int connection);

    std::unique_ptr<SmtpPeer> mPeer;
    QTemporaryDir mFiles;
    QString mAttachment;
};

void MailerMisbehavingTest::initTestCase() {
    QCOMPARE(qgetenv("TESSARO_TIME_SCALE"), QByteArray("0.1"));
    mPeer = std::make_unique<SmtpPeer>(
        QStringList{QStringLiteral("--mode"), QStringLiteral("scripted")});
    QVERIFY2(mPeer->isReady(), qPrintable(mPeer->errorText()));
    mAttachment =
        writeFile(mFiles.path(), QStringLiteral("big.jpg"), randomBytes(kAttachmentBytes, 3));
}

void MailerMisbehavingTest::init() {
    mPeer->useForSending();
}

std::unique_ptr<MailerMisbehavingTest::Send>
MailerMisbehavingTest::start(const QJsonObject& script, const QStringList& flags) {
    mPeer->setScript(script);
    auto send = std::make_unique<Send>();
    send->mailer = std::make_unique<BC_Mailer>(&send->recorder, "mailerDidPostNotification",
                                               "mailerDidSendData");
    send->mailer->sendEmail(makeRecord(
        {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}, {mAttachment}, flags));
    return send;
}

bool MailerMisbehavingTest::waitForStage(int connection) {
    return waitUntil([&] { return SmtpPeer::has(mPeer->connection(connection), "misbehave"); },
                     10000);
}

void MailerMisbehavingTest::misbehaviour_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("outcome");

    for (const QString& stage : kStages) {
        QTest::addRow("%s: close", qPrintable(stage))
            << stage << "close" << QString() << QString(kMailerConnectionLost);
        QTest::addRow("%s: 421", qPrintable(stage))
            << stage << "421" << QString() << QString(kMailerConnectionTerminated);
        if (stage != "upload") {
            QTest::addRow("%s: over-long line", qPrintable(stage))
                << stage << "long" << QString() << QString(kMailerMessageNotSent);
            QTest::addRow("%s: endless line", qPrintable(stage))
                << stage << "runon" << QString() << QString(kMailerMessageNotSent);
            QTest::addRow("%s: malformed line", qPrintable(stage))
                << stage << "malformed" << QString() << QString(kMailerMessageNotSent);
        }
    }
    const auto refusal = [](const char* stage, const char* reply, const char* outcome) {
        QTest::addRow("%s: refused with %s", stage, reply)
            << QString(stage) << "reply" << QString(reply) << QString(outcome);
    };
    refusal("greeting", "554 5.3.2 No service here", kMailerMessageNotSent);
    refusal("greeting", "250 Hello, but not 220", kMailerMessageNotSent);
    refusal("ehlo", "502 5.5.1 Not implemented", kMailerMessageNotSent);
    refusal("auth", "504 5.5.4 Unrecognised authentication type", kMailerAuthenticationFailed);
    refusal("user", "535 5.7.8 No such account", kMailerAuthenticationFailed);
    refusal("pass", "535 5.7.8 Username and Password not accepted", kMailerAuthenticationFailed);
    refusal("mail", "550 5.7.1 Sender refused", kMailerMessageNotSent);
    refusal("rcpt", "550 5.1.1 No such user", kMailerMessageNotSent);
    refusal("data", "554 5.5.1 No valid recipients", kMailerMessageNotSent);
    refusal("upload", "552 5.3.4 Message too big", kMailerMessageNotSent);
    refusal("dot", "554 5.7.0 Rejected as spam", kMailerMessageNotSent);
    refusal("dot", "451 4.3.0 Try again later", kMailerMessageNotSent);
}

void MailerMisbehavingTest::misbehaviour() {
    QFETCH(QString, stage);
    QFETCH(QString, action);
    QFETCH(QString, reply);
    QFETCH(QString, outcome);
    QJsonObject script{{"stage", stage}, {"action", action}};
    if (!reply.isEmpty())
        script.insert("reply", reply);
    const int connection = mPeer->connectionCount() + 1;
    std::unique_ptr<Send> send = start(script);
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 10000));
    watchFor(kNothingMoreMs); // a second outcome would show here
    QCOMPARE(send->recorder.outcomes.size(), 1);
    if (stage == "upload" && action == "421" &&
        send->recorder.outcomes.first() == QLatin1String(kMailerConnectionLost)) {
        // The server closed with our data unread, so the reset can reach us before its reply.
        outcome = QLatin1String(kMailerConnectionLost);
    }
    QCOMPARE(send->recorder.outcomes, QStringList{outcome});
    QVERIFY(!send->mailer->deadManTimerArmed());

    // The exchange is over on our side too: the connection goes.
    QVERIFY(
        waitUntil([&] { return SmtpPeer::has(mPeer->connection(connection), "closed"); }, 5000));
    QVERIFY(waitUntil([&] { return !send->mailer->smtpObject()->isConnected(); }, 5000));
    const QList<QJsonObject> log = mPeer->connection(connection);
    QVERIFY(!SmtpPeer::has(log, "message")); // nothing was accepted as a message
    // A refused command is answered with QUIT; nothing follows an early refusal mid-upload.
    if (action == "reply" && stage != "upload")
        QCOMPARE(SmtpPeer::commands(log).value(SmtpPeer::commands(log).size() - 1), "QUIT");
}

void MailerMisbehavingTest::replyLineLengthLimit_data() {
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QString>("outcome");
    // "250 " and CRLF around the text: 512 bytes in all is the most a reply line may hold.
    QTest::newRow("512 bytes") << 506 << QString(kMailerMessageSent);
    QTest::newRow("513 bytes") << 507 << QString(kMailerMessageNotSent);
}

void MailerMisbehavingTest::replyLineLengthLimit() {
    QFETCH(int, textLength);
    QFETCH(QString, outcome);
    std::unique_ptr<Send> send =
        start({{"stage", "mail"},
               {"action", "reply"},
               {"reply", QStringLiteral("250 ") + QString(textLength, QLatin1Char('x'))}});
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 15000));
    watchFor(kNothingMoreMs);
    QCOMPARE(send->recorder.outcomes, QStringList{outcome});
}

void MailerMisbehavingTest::stallEndsInTimeOut_data() {
    QTest::addColumn<QString>("stage");
    // After the final dot the client waits the final-reply time, without the dead-man timer
    // (tst_send_final_reply).
    for (const QString& stage : kStages) {
        if (stage != QLatin1String("dot"))
            QTest::newRow(qPrintable(stage)) << stage;
    }
}

void MailerMisbehavingTest::stallEndsInTimeOut() {
    QFETCH(QString, stage);
    std::unique_ptr<Send> send = start({{"stage", stage}, {"action", "stall"}});
    // Client time-outs well inside the dead-man interval, so the client's own guard shows.
    send->mailer->setAllTimeOuts(10);
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 10000));
    QCOMPARE(send->recorder.outcomes, QStringList{kMailerConnectionTimedOut});
    QVERIFY(!send->mailer->deadManTimerArmed()); // no second report can come from it
    QVERIFY(!send->mailer->smtpObject()->isConnected());
    if (stage == "upload") // it was the write that stalled, not a wait for a reply
        QVERIFY(send->mailer->bytesSent() < quint64(send->mailer->smtpObject()->messageSize()));
}

void MailerMisbehavingTest::stallEndsInDeadManAndStopsTheExchange_data() {
    stallEndsInTimeOut_data();
}

void MailerMisbehavingTest::stallEndsInDeadManAndStopsTheExchange() {
    QFETCH(QString, stage);
    const int connection = mPeer->connectionCount() + 1;
    std::unique_ptr<Send> send = start({{"stage", stage}, {"action", "stall"}});
    // Client time-outs far beyond the dead-man interval.
    send->mailer->setAllTimeOuts(600);
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 15000));
    QCOMPARE(send->recorder.outcomes, QStringList{kDeadManTimerFired});
    // The exchange stops with it: the connection is gone and no second outcome follows.
    QVERIFY(!send->mailer->smtpObject()->isConnected());
    if (stage != "upload") // a server that stopped reading cannot see the close
        QVERIFY(waitUntil([&] { return SmtpPeer::has(mPeer->connection(connection), "closed"); },
                          5000));
    watchFor(kNothingLateMs);
    QCOMPARE(send->recorder.outcomes, QStringList{kDeadManTimerFired});
    QVERIFY(send->mailer->shouldSilenceNotifications());
}

void MailerMisbehavingTest::cancelAtEachStage_data() {
    QTest::addColumn<QString>("stage");
    for (const QString& stage : kStages)
        QTest::newRow(qPrintable(stage)) << stage;
}

void MailerMisbehavingTest::cancelAtEachStage() {
    QFETCH(QString, stage);
    const int connection = mPeer->connectionCount() + 1;
    std::unique_ptr<Send> send = start({{"stage", stage}, {"action", "stall"}});
    QVERIFY(waitForStage(connection));
    send->mailer->cancelRequest();
    QVERIFY(!send->mailer->deadManTimerArmed());
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 5000));
    QCOMPARE(send->recorder.outcomes, QStringList{kMailerRequestCancelled});
    QVERIFY(!send->mailer->smtpObject()->isConnected());
    watchFor(kNothingLateMs); // nothing more
    QCOMPARE(send->recorder.outcomes, QStringList{kMailerRequestCancelled});
    QVERIFY(!SmtpPeer::has(mPeer->connection(connection), "message"));
    if (stage != "upload")
        QVERIFY(SmtpPeer::has(mPeer->connection(connection), "closed"));
}

void MailerMisbehavingTest::deadManTimerIsReArmedByEachBlock() {
    // The server takes the message slowly, longer in all than the dead-man interval, but never
    // so slowly that no block goes out for that long: each block re-arms the timer.
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Send> send =
        start({{"stage", "upload"}, {"action", "throttle"}, {"every", 262144}, {"pause", 0.12}});
    QVERIFY(waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 60000));
    QCOMPARE(send->recorder.outcomes, QStringList{kMailerMessageSent});
    QVERIFY2(clock.elapsed() > tessaro::scaledMilliseconds(kDeadManIntervalMs),
             qPrintable(QString::number(clock.elapsed())));
}

void MailerMisbehavingTest::debugLinesOfFailures_data() {
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<quint32>("timeOuts");
    QTest::addColumn<QStringList>("lastLines");
    const QString start = QStringLiteral("Now starting SSL...");
    QTest::newRow("refused login")
        << QJsonObject{{"stage", "pass"}, {"action", "reply"}, {"reply", "535 5.7.8 No"}}
        << kMailerTimeOutSeconds
        << QStringList{"Available authentication mechanisms: (LOGIN, PLAIN)",
                       "Authentication failed! Closing the connection."};
    QTest::newRow("refused recipient")
        << QJsonObject{{"stage", "rcpt"}, {"action", "reply"}, {"reply", "550 5.1.1 No"}}
        << kMailerTimeOutSeconds
        << QStringList{"Authentication completed! Sending the message.", "Message Not Sent."};
    QTest::newRow("lost") << QJsonObject{{"stage", "greeting"}, {"action", "close"}}
                          << kMailerTimeOutSeconds << QStringList{start, "Connection Server Lost."};
    QTest::newRow("terminated") << QJsonObject{{"stage", "ehlo"}, {"action", "421"}}
                                << kMailerTimeOutSeconds
                                << QStringList{start, "Connection Terminated."};
    QTest::newRow("timed out") << QJsonObject{{"stage", "greeting"}, {"action", "stall"}}
                               << quint32(10) << QStringList{start, "Connection Timed out."};
    QTest::newRow("dead-man") << QJsonObject{{"stage", "greeting"}, {"action", "stall"}}
                              << quint32(600) << QStringList{start, "DeadManTimer Fired."};
}

void MailerMisbehavingTest::debugLinesOfFailures() {
    QFETCH(QJsonObject, script);
    QFETCH(quint32, timeOuts);
    QFETCH(QStringList, lastLines);
    StderrCapture capture;
    std::unique_ptr<Send> send = start(script, {kMailerFlagDebug});
    send->mailer->setAllTimeOuts(timeOuts);
    waitUntil([&] { return !send->recorder.outcomes.isEmpty(); }, 15000);
    watchFor(kNothingMoreMs);
    send.reset();
    const QStringList lines = capture.lines();
    QCOMPARE(lines.value(0), QStringLiteral("Sending message"));
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    for (const QString& line : lines)
        QVERIFY(!line.contains(kTestPassword));
}

void MailerMisbehavingTest::destroyingTheMailerMidSendReportsNothing() {
    const int connection = mPeer->connectionCount() + 1;
    MailerRecorder recorder;
    auto mailer =
        std::make_unique<BC_Mailer>(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    mPeer->setScript({{"stage", "rcpt"}, {"action", "stall"}});
    mailer->sendEmail(makeRecord({QStringLiteral("a@example.com")}, {mAttachment}));
    QVERIFY(waitForStage(connection));
    mailer.reset();
    QVERIFY(
        waitUntil([&] { return SmtpPeer::has(mPeer->connection(connection), "closed"); }, 5000));
    // past the time-outs and the dead-man interval
    watchFor(tessaro::scaledMilliseconds(kDeadManIntervalMs) + 2 * kNothingMoreMs);
    QVERIFY(recorder.outcomes.isEmpty());
}

QTEST_GUILESS_MAIN(MailerMisbehavingTest)
#include "tst_mailer_misbehaving.moc"
