// An export of many pictures from the outside: tessaro-export --send resizes twenty pictures on
// its worker pool and the message that arrives at the tests' SMTP server holds them, resized,
// in the order they were selected.

#include "HostRun.h"
#include "export/ExportTestSupport.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

class E2ePicturesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twentyPicturesArriveResizedInOrder();
};

void E2ePicturesTest::twentyPicturesArriveResizedInOrder() {
    HostRun host;
    PeerProcess accounts(QStringLiteral("accounts_server.py"));
    PeerProcess smtp(QStringLiteral("smtp_server.py"));
    QVERIFY(accounts.isReady() && smtp.isReady());
    const QString passwordFile = host.signInAt(accounts);
    QVERIFY(!passwordFile.isEmpty());
    host.sendThrough(smtp);
    QVERIFY(host.trustCaFiles({accounts.caFile(), smtp.caFile()}));

    // Names that sort against the selection order, and a height of its own for each picture,
    // so that every attachment shows which picture it came from.
    QTemporaryDir pictures;
    QStringList files;
    QList<QSize> expected;
    for (int i = 0; i < 20; ++i) {
        const int height = 900 + 20 * i;
        const QString path =
            pictures.filePath(QStringLiteral("DSC_%1.jpg").arg(19 - i, 2, 10, QLatin1Char('0')));
        QVERIFY(exporttest::writePicture(path, 1600, height));
        files << path;
        expected << QSize(1024, qRound(1024.0 * height / 1600.0));
    }

    const HostResult result =
        host.run(sendAsTester(passwordFile) +
                 QStringList{QStringLiteral("--to"), QStringLiteral("ann@example.org"),
                             QStringLiteral("--size"), QStringLiteral("5")} +
                 files);
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));

    QTemporaryDir received;
    const QStringList names =
        extractAttachments(smtp.workFolder() + QStringLiteral("/msg-1.eml"), received.path());
    QCOMPARE(names.size(), 20);
    for (int i = 0; i < 20; ++i) {
        const QString name = QFileInfo(files[i]).fileName();
        QCOMPARE(names[i], name);
        const QString part = received.filePath(QStringLiteral("%1-%2").arg(i).arg(name));
        QCOMPARE(QImageReader(part).format(), QByteArray("jpeg"));
        QCOMPARE(QImageReader(part).size(), expected[i]);
    }
}

QTEST_MAIN(E2ePicturesTest)
#include "tst_e2e_pictures.moc"
