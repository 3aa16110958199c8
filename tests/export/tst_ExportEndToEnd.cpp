// tessaro-export --send with the real plug-in: the export dialog refuses the recipients.

#include "HostRun.h"

#include <QFile>
#include <QTest>

class ExportEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recipientsRefused_data();
    void recipientsRefused();
};

void ExportEndToEndTest::recipientsRefused_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("alert");
    QTest::newRow("two without @")
        << QStringLiteral("joe,ann@example.com,\"Doe\" <doe>")
        << QStringLiteral("ALERT Oops! 2 of your Recipients appear(s) to be invalid. | Please "
                          "Check Recipient(s) and Try Again.");
    QTest::newRow("nothing but commas")
        << QStringLiteral(" , ,")
        << QStringLiteral(
               "ALERT No valid Recipients Were Specified. | Please Check Recipient(s) and Try "
               "Again.");
}

void ExportEndToEndTest::recipientsRefused() {
    QFETCH(QString, to);
    QFETCH(QString, alert);
    // Without a keyring the account is typed into the login sheet; nobody answers at the
    // accounts address, so the sign-in fails, and the fields stay filled for the export.
    HostRun host;
    QVERIFY(host.isReady());
    const QString passwordFile = host.homePath() + QStringLiteral("/password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not-a-real-password\n");
    file.close();
    const HostResult result = host.runWithoutSessionBus(
        {QStringLiteral("--send"), QStringLiteral("--account"), QStringLiteral("jo"),
         QStringLiteral("--domain"), QStringLiteral("example.com"),
         QStringLiteral("--password-file"), passwordFile, QStringLiteral("--to"), to,
         QStringLiteral("--size"), QStringLiteral("2"), QStringLiteral(E2E_PICTURES "/jpeg.jpg")});
    const QByteArray why = (result.out + QStringLiteral("\n") + result.err).toUtf8();
    QVERIFY2(result.finished, why.constData());
    QVERIFY2(result.out.split(QLatin1Char('\n')).contains(alert), why.constData());
    QVERIFY2(!result.out.contains(QStringLiteral("Success!")), why.constData());
    QCOMPARE(result.exitCode, 1);
}

QTEST_GUILESS_MAIN(ExportEndToEndTest)
#include "tst_ExportEndToEnd.moc"
