// The sign-in as the export host drives it: tessaro-export --send against the accounts peer and a
// private secret store. A signed-in export gets as far as the recipient check; the account is
// then in the store, and the next run signs in from it by itself.

#include "AccountsPeer.h"
#include "KeyringSandbox.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Has letters outside ASCII, so the password file, the form and the store must all carry it as the
// same UTF-8 text.
const QString kPassword = QStringLiteral("Pässwörd-Kestrel-31");
// Stands for a successful sign-in, since the export comes to this check only after it. The one
// invalid recipient is the "nobody" that exportWith passes.
const QString kInvalidRecipientAlert = QStringLiteral(
    "ALERT Oops! 1 of your Recipients appear(s) to be invalid. | Please Check Recipient(s) and "
    "Try Again.");

// What one run of the export host left behind. An exit code of -1 means that it did not end by
// itself, whether it crashed or was killed.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Each run is a process of its own, so the second can know the account only through the store that
// both share. The peer's record is not cleared between the runs and covers both.
class ExportSignInTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<AccountsPeer> mPeer;
    QTemporaryDir mWork;
    QString mPicture;
    QString mPasswordFile;

    // Runs the host to its end with the sandbox's environment and the peer's address and CA file.
    // The given options go between --send and the fixed arguments, and an empty list means that no
    // account is named.
    Run exportWith(const QStringList& options) {
        QProcessEnvironment env = mKeyring->environment();
        env.insert(QStringLiteral("TESSARO_ACCOUNTS_URL"), mPeer->process().baseUrl());
        env.insert(QStringLiteral("TESSARO_CA_FILE"), mPeer->process().caFile());
        // Copied over by hand because the environment is built from the sandbox's and not from
        // this process's.
        env.insert(QStringLiteral("TESSARO_PLUGIN_PATH"),
                   qEnvironmentVariable("TESSARO_PLUGIN_PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess host;
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(TESSARO_EXPORT_BIN),
                   QStringList{QStringLiteral("--send")}
                       << options
                       << QStringList{QStringLiteral("--to"), QStringLiteral("nobody"),
                                      QStringLiteral("--timeout"), QStringLiteral("120"),
                                      mPicture});
        Run run;
        // Waits 180 s, longer than the 120 s given to the host as its own time-out, so the host
        // can report that by itself before it is killed.
        if (!host.waitForFinished(180000)) {
            host.kill();
            host.waitForFinished();
        }
        run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
        run.out = QString::fromUtf8(host.readAllStandardOutput());
        run.err = QString::fromUtf8(host.readAllStandardError());
        return run;
    }

private Q_SLOTS:
    void initTestCase() {
        mKeyring = std::make_unique<KeyringSandbox>();
        QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
        mPeer = std::make_unique<AccountsPeer>();
        QVERIFY2(mPeer->process().isReady(), qPrintable(mPeer->process().errorText()));
        mPeer->acceptOnly(QStringLiteral("alice@example.test"), kPassword);

        mPicture = mWork.filePath(QStringLiteral("picture.jpg"));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(mPicture, "JPEG"));
        mPasswordFile = mWork.filePath(QStringLiteral("password"));
        QFile file(mPasswordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Access is narrowed to the owner before the password is written, not after.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The line end is not part of the password: the Passwd field is later compared without it,
        // so the host has to drop it.
        file.write(kPassword.toUtf8() + '\n');
    }

    void signInFromTheSheetThenFromTheStore() {
        const Run first = exportWith({QStringLiteral("--account"), QStringLiteral("alice"),
                                      QStringLiteral("--domain"), QStringLiteral("example.test"),
                                      QStringLiteral("--password-file"), mPasswordFile,
                                      QStringLiteral("--save-account")});
        // The output is split so that the alert must be a line of its own and not a part of a
        // longer one.
        QVERIFY2(first.out.split(QLatin1Char('\n')).contains(kInvalidRecipientAlert),
                 qPrintable(first.out + first.err));
        QVERIFY(!first.out.contains(kPassword) && !first.err.contains(kPassword));

        // The store holds the account, as secret-tool sees it.
        QCOMPARE(mKeyring->itemCount(QStringLiteral("Tessaro")), 1);
        // Compares bytes: secret-tool must give back the UTF-8 form of the password, with nothing
        // added.
        QCOMPARE(mKeyring->secretTool({"lookup", "service", "Tessaro"}).out, kPassword.toUtf8());
        QVERIFY(mKeyring->searchAll(QStringLiteral("Tessaro"))
                    .contains("attribute.account = alice@example.test"));

        // No account given: set-up signs in with the stored one.
        const Run second = exportWith({});
        QVERIFY2(second.out.split(QLatin1Char('\n')).contains(kInvalidRecipientAlert),
                 qPrintable(second.out + second.err));
        QVERIFY(!second.out.contains(kPassword) && !second.err.contains(kPassword));

        const QList<RecordedRequest> requests = mPeer->requests();
        // One request per run: the second run has to sign in again, and with exactly the address
        // and password that the first one stored.
        QCOMPARE(requests.size(), 2);
        for (const RecordedRequest& request : requests) {
            QCOMPARE(request.field(QStringLiteral("Email")), QStringLiteral("alice@example.test"));
            QCOMPARE(request.field(QStringLiteral("Passwd")), kPassword);
        }
    }
};

// Needs no GUI application: QImage works without one, and the host brings its own.
QTEST_GUILESS_MAIN(ExportSignInTest)
#include "tst_ExportSignIn.moc"
