// The mailer's event table, its silence flag and its guarded delegate calls, with the SMTP
// client's events replayed into the mailer: no peer is involved.

#include "SendingSupport.h"

#include <QtTest>

namespace {

SmtpEvent terminal(SmtpEventKind kind) {
    return {kind, smtpNotificationName(kind), QByteArray()};
}

// A delegate whose callbacks take the wrong types, and one without them.
class WrongDelegate : public QObject {
    Q_OBJECT
public:
    int calls = 0;
public Q_SLOTS:
    void mailerDidPostNotification(int) { ++calls; }
    void mailerDidSendData(const QString&) { ++calls; }
};

} // namespace

class MailerEventsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void terminalEventIsForwardedOnceThenSilenced_data();
    void terminalEventIsForwardedOnceThenSilenced();
    void requestCancelledDoesNotSilence();
    void dataSentPassesEvenBlocksOnly();
    void delegateMustAnswerTheSelector_data();
    void delegateMustAnswerTheSelector();
    void mailerWithoutDelegateCallsNobody();
    void destroyedMailerCallsNobody();
};

void MailerEventsTest::terminalEventIsForwardedOnceThenSilenced_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    const QList<SmtpEventKind> kinds{
        SmtpEventKind::MessageSent,        SmtpEventKind::MessageNotSent,
        SmtpEventKind::ConnectionLost,     SmtpEventKind::ConnectionTerminated,
        SmtpEventKind::ConnectionTimedOut, SmtpEventKind::AuthenticationFailed};
    const QStringList names{kMailerMessageSent,        kMailerMessageNotSent,
                            kMailerConnectionLost,     kMailerConnectionTerminated,
                            kMailerConnectionTimedOut, kMailerAuthenticationFailed};
    for (qsizetype i = 0; i < kinds.size(); ++i)
        QTest::newRow(names.at(i).toLatin1()) << int(kinds.at(i)) << names.at(i);
}

void MailerEventsTest::terminalEventIsForwardedOnceThenSilenced() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    MailerRecorder recorder;
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    QVERIFY(!mailer.shouldSilenceNotifications());

    mailer.smtpClientEvent(terminal(SmtpEventKind(kind)));
    QCOMPARE(recorder.outcomes, QStringList{name});
    QVERIFY(mailer.shouldSilenceNotifications());

    // Whatever follows (say the close that the mailer asks for after a success) reaches nobody.
    mailer.smtpClientEvent(terminal(SmtpEventKind::ConnectionTerminated));
    mailer.smtpClientEvent(terminal(SmtpEventKind::RequestCancelled));
    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), QByteArray(2048, 'x')});
    QCOMPARE(recorder.outcomes, QStringList{name});
    QVERIFY(recorder.blocks.isEmpty());
    QCOMPARE(mailer.bytesSent(), quint64(2048)); // still counted
}

void MailerEventsTest::requestCancelledDoesNotSilence() {
    MailerRecorder recorder;
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    mailer.smtpClientEvent(terminal(SmtpEventKind::RequestCancelled));
    QVERIFY(!mailer.shouldSilenceNotifications());
    mailer.smtpClientEvent(terminal(SmtpEventKind::ConnectionLost));
    QCOMPARE(recorder.outcomes, (QStringList{kMailerRequestCancelled, kMailerConnectionLost}));
}

void MailerEventsTest::dataSentPassesEvenBlocksOnly() {
    MailerRecorder recorder;
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    const QByteArray even(1500, 'a');
    const QByteArray odd(1501, 'b');
    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), even});
    QCOMPARE(mailer.bytesSent(), quint64(1500));
    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), odd});
    QCOMPARE(mailer.bytesSent(), quint64(3001));
    QCOMPARE(recorder.blocks, QList<QByteArray>{even});
    QVERIFY(recorder.outcomes.isEmpty());
}

// A delegate that cannot hear a callback is not called, and the outcome still ends the send.
void MailerEventsTest::delegateMustAnswerTheSelector_data() {
    QTest::addColumn<QString>("delegate");
    QTest::newRow("callbacks of the wrong types") << "wrong";
    QTest::newRow("no callbacks at all") << "plain";
    QTest::newRow("delegate already gone") << "gone";
}

void MailerEventsTest::delegateMustAnswerTheSelector() {
    QFETCH(QString, delegate);
    WrongDelegate wrong;
    QObject plain;
    auto* gone = new MailerRecorder;
    QObject* target = delegate == "wrong"   ? static_cast<QObject*>(&wrong)
                      : delegate == "plain" ? &plain
                                            : gone;
    BC_Mailer mailer(target, "mailerDidPostNotification", "mailerDidSendData");
    delete gone; // the mailer holds its delegate weakly

    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), QByteArray(16, 'x')});
    QCOMPARE(mailer.bytesSent(), quint64(16));
    QVERIFY(!mailer.shouldSilenceNotifications());
    mailer.smtpClientEvent(terminal(SmtpEventKind::MessageSent));
    QVERIFY(mailer.shouldSilenceNotifications());
    QCOMPARE(wrong.calls, 0);
}

void MailerEventsTest::mailerWithoutDelegateCallsNobody() {
    BC_Mailer mailer;
    // Events that would drive the exchange find no SMTP client: nothing is started.
    for (const SmtpEventKind kind :
         {SmtpEventKind::ConnectionEstablished, SmtpEventKind::Ready,
          SmtpEventKind::AuthenticationCompleted, SmtpEventKind::TransactionResetCompleted,
          SmtpEventKind::RequestCancelled})
        mailer.smtpClientEvent({kind, smtpNotificationName(kind), QByteArray()});
    QVERIFY(mailer.smtpObject() == nullptr);
    QVERIFY(!mailer.shouldSilenceNotifications());
    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), QByteArray(4, 'x')});
    QCOMPARE(mailer.bytesSent(), quint64(4));
    // The outcome ends the send whether anybody hears it or not.
    mailer.smtpClientEvent(terminal(SmtpEventKind::MessageSent));
    QVERIFY(mailer.shouldSilenceNotifications());
    mailer.cancelAndNilOutDeadManTimer();
    mailer.cancelRequest();
    QVERIFY(!mailer.deadManTimerArmed());
    QVERIFY(mailer.smtpObject() == nullptr);
}

void MailerEventsTest::destroyedMailerCallsNobody() {
    // A delegate that destroys the mailer from inside the outcome callback: the mailer must not
    // touch itself afterwards (run under the sanitizers, this shows a use after free).
    MailerRecorder recorder;
    auto* mailer = new BC_Mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    recorder.onOutcome = [&mailer](const QString&) {
        delete mailer;
        mailer = nullptr;
    };
    mailer->smtpClientEvent(terminal(SmtpEventKind::MessageSent));
    QCOMPARE(recorder.outcomes, QStringList{kMailerMessageSent});
    QVERIFY(mailer == nullptr);
}

QTEST_GUILESS_MAIN(MailerEventsTest)
#include "tst_mailer_events.moc"
