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

class tst_MailerEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void terminalEventIsForwardedOnceThenSilenced_data();
    void terminalEventIsForwardedOnceThenSilenced();
    void requestCancelledDoesNotSilence();
    void dataSentPassesEvenBlocksOnly();
    void delegateMustAnswerTheSelector();
    void mailerWithoutDelegateCallsNobody();
    void destroyedMailerCallsNobody();
};

void tst_MailerEvents::terminalEventIsForwardedOnceThenSilenced_data() {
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

void tst_MailerEvents::terminalEventIsForwardedOnceThenSilenced() {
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

void tst_MailerEvents::requestCancelledDoesNotSilence() {
    MailerRecorder recorder;
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    mailer.smtpClientEvent(terminal(SmtpEventKind::RequestCancelled));
    QVERIFY(!mailer.shouldSilenceNotifications());
    mailer.smtpClientEvent(terminal(SmtpEventKind::ConnectionLost));
    QCOMPARE(recorder.outcomes, (QStringList{kMailerRequestCancelled, kMailerConnectionLost}));
}

void tst_MailerEvents::dataSentPassesEvenBlocksOnly() {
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

void tst_MailerEvents::delegateMustAnswerTheSelector() {
    WrongDelegate wrong;
    BC_Mailer mailer(&wrong, "mailerDidPostNotification", "mailerDidSendData");
    mailer.smtpClientEvent({SmtpEventKind::DataSent, QString(), QByteArray(16, 'x')});
    mailer.smtpClientEvent(terminal(SmtpEventKind::MessageSent));
    QCOMPARE(wrong.calls, 0);

    QObject plain;
    BC_Mailer other(&plain, "mailerDidPostNotification", "mailerDidSendData");
    other.smtpClientEvent(terminal(SmtpEventKind::MessageSent));

    // A delegate that goes away is not called.
    auto* recorder = new MailerRecorder;
    BC_Mailer orphan(recorder, "mailerDidPostNotification", "mailerDidSendData");
    delete recorder;
    orphan.smtpClientEvent(terminal(SmtpEventKind::MessageSent));
}

void tst_MailerEvents::mailerWithoutDelegateCallsNobody() {
    BC_Mailer mailer;
    for (const SmtpEventKind kind :
         {SmtpEventKind::ConnectionEstablished, SmtpEventKind::Ready,
          SmtpEventKind::AuthenticationCompleted, SmtpEventKind::TransactionResetCompleted,
          SmtpEventKind::DataSent, SmtpEventKind::MessageSent, SmtpEventKind::RequestCancelled})
        mailer.smtpClientEvent({kind, smtpNotificationName(kind), QByteArray(4, 'x')});
    mailer.cancelAndNilOutDeadManTimer();
    mailer.cancelAndNilOutDeadManTimer();
    mailer.cancelRequest();
    QVERIFY(!mailer.deadManTimerArmed());
}

void tst_MailerEvents::destroyedMailerCallsNobody() {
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

QTEST_GUILESS_MAIN(tst_MailerEvents)
#include "tst_mailer_events.moc"
