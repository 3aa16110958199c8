// A person with a keyboard and nothing else: the host's export dialog with the Tessaro bundle
// loaded as the program loads it, a sign-in on the login sheet, recipients, a subject and a
// message typed, a picture size chosen, Return to export. The message must arrive at the tests'
// SMTP server as typed, with the picture at the chosen size, and "Success!" must be shown.

#include "ExportDialog.h"
#include "HostExportManager.h"
#include "KeyringSandbox.h"
#include "PictureFile.h"
#include "PluginLoader.h"
#include "accounts/AccountsPeer.h"

#include "core/Settings.h"
#include "exportplugin/TessaroNames.h"
#include "support/Judges.h"
#include "support/PeerProcess.h"
#include "support/SmtpPeer.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace outlet = tessaro::outlet;

namespace {

constexpr int kSendMs = 60000;

const QString kAccount = QStringLiteral("tester");
const QString kDomain = QStringLiteral("example.com");
const QString kPassword = QStringLiteral("app-password");
const QString kRecipients = QStringLiteral("\"Ann Example\" <ann@example.org>, bob@example.org");
const QString kSubject = QStringLiteral("Harbour at dusk");

QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

// Keys go where the keyboard is, as a person's do.
void type(const QString& text) {
    QTest::keyClicks(QApplication::focusWidget(), text);
}
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

QMessageBox* shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(window); alert && alert->isVisible())
            return alert;
    }
    return nullptr;
}

} // namespace

class E2eKeyboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void signInComposeAndExportWithTheKeyboardAlone();

private:
    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<AccountsPeer> mAccounts;
    std::unique_ptr<SmtpPeer> mSmtp;
    QTemporaryDir mWork;
};

void E2eKeyboardTest::initTestCase() {
    // An empty keyring of our own, before anything asks the store: set-up shows the login sheet.
    mKeyring = std::make_unique<KeyringSandbox>();
    QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
    mAccounts = std::make_unique<AccountsPeer>();
    mSmtp = std::make_unique<SmtpPeer>();
    QVERIFY2(mAccounts->process().isReady(), qPrintable(mAccounts->process().errorText()));
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));

    // Both peers know the one account, with the same app password.
    mAccounts->acceptOnly(kAccount + QLatin1Char('@') + kDomain, kPassword);
    const QString trusted = mWork.filePath(QStringLiteral("peers-ca.pem"));
    QVERIFY(writeCaFile(trusted, {mAccounts->process().caFile(), mSmtp->caFile()}));
    mSmtp->useForSending();
    qputenv("TESSARO_CA_FILE", trusted.toUtf8());
    qputenv("TESSARO_ACCOUNTS_URL", mAccounts->process().baseUrl().toUtf8());
}

void E2eKeyboardTest::signInComposeAndExportWithTheKeyboardAlone() {
    PictureSelection selection;
    QVERIFY(selection.add(QStringLiteral(TESSARO_SOURCE_DIR "/samples/harbour.jpg")));
    HostExportManager manager(&selection);
    PluginLoadResult loaded = loadPlugins(tessaro::pluginSearchFolders(), &manager);
    QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(QLatin1Char('\n'))));
    ExportDialog dialog(std::move(loaded.plugins));
    manager.setExportController(&dialog);
    const int tab = dialog.indexOfPlugin(QStringLiteral("Tessaro"));
    QVERIFY(tab >= 0);
    dialog.setCurrentPlugin(tab);
    dialog.begin();
    const auto widget = [&dialog](const char* name) {
        return dialog.findChild<QWidget*>(QLatin1String(name));
    };

    // The login sheet comes up by itself, with the keyboard in Account.
    QWidget* loginSheet = widget(outlet::kLoginSheet);
    QVERIFY(loginSheet);
    QTRY_VERIFY(loginSheet->isVisible());
    QTRY_COMPARE(focusName(), QLatin1String(outlet::kGmailAccount));
    type(kAccount);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QLatin1String(outlet::kGmailDomain));
    type(kDomain); // Tab selected the default domain, so this replaces it
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QLatin1String(outlet::kGmailPasswd));
    type(kPassword);
    press(Qt::Key_Return);

    // Signed in, the keyboard is back in To.
    auto* status = qobject_cast<QLabel*>(widget(outlet::kMainViewStatusText));
    QVERIFY(status);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QLatin1String(tessaro::kSignedInStatus), kSendMs);
    QVERIFY(!shownAlert());
    QTRY_COMPARE(focusName(), QLatin1String(outlet::kRecipient));

    type(kRecipients);
    // Tab passes Contacts… and the Cc/Bcc menu on its way to Subject.
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(focusName(), QLatin1String(outlet::kSubject));
    type(kSubject);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QLatin1String(outlet::kMsg));
    type(QStringLiteral("Two lines,"));
    press(Qt::Key_Return); // a line break in the message, not Export
    type(QStringLiteral("the second one."));
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QLatin1String(outlet::kResizePopupMenu));
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    auto* size = qobject_cast<QComboBox*>(widget(outlet::kResizePopupMenu));
    QVERIFY(size);
    QCOMPARE(size->currentText(), QStringLiteral("Small (320 pixels)"));
    QVERIFY(!shownAlert());

    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(shownAlert(), kSendMs);
    QMessageBox* outcome = shownAlert();
    QCOMPARE(outcome->text() + QStringLiteral(" | ") + outcome->informativeText(),
             QLatin1String(tessaro::kSuccessTitle) + QStringLiteral(" | Done Sending Gmail."));
    // Return dismisses it, and the export dialog closes.
    QTest::keyClick(outcome, Qt::Key_Return);
    QTRY_VERIFY(!dialog.isVisible());
    manager.setExportController(nullptr);

    QCOMPARE(mSmtp->messageCount(), 1);
    const QJsonObject message = mSmtp->message(1);
    QVERIFY2(!message.isEmpty(), "the SMTP server received no message");
    QCOMPARE(message.value(QStringLiteral("mail_from")).toString(),
             QStringLiteral("tester@example.com"));
    QStringList envelope;
    for (const QJsonValue& to : message.value(QStringLiteral("rcpt_tos")).toArray())
        envelope << to.toString();
    envelope.sort();
    QCOMPARE(envelope,
             (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")}));
    const QJsonObject analysis = message.value(QStringLiteral("analysis")).toObject();
    QCOMPARE(SmtpPeer::headerValues(analysis, QStringLiteral("Subject")), QStringList{kSubject});
    // The first recipient is addressed, the others get copies (Cc, as the menu was left).
    QCOMPARE(SmtpPeer::headerValues(analysis, QStringLiteral("To")),
             QStringList{QStringLiteral("Ann Example <ann@example.org>")});
    QCOMPARE(SmtpPeer::headerValues(analysis, QStringLiteral("Cc")),
             QStringList{QStringLiteral("bob@example.org")});
    const QJsonArray parts = analysis.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 2);
    const QString body =
        parts.at(0).toObject().value(QStringLiteral("text")).toString().remove(QLatin1Char('\r'));
    QVERIFY2(body.contains(QStringLiteral("Two lines,\nthe second one.")), qPrintable(body));

    const QStringList attachments =
        saveAttachments(mSmtp->folder() + QStringLiteral("/msg-1.eml"), mWork.path());
    QCOMPARE(attachments.size(), 1);
    const QImage picture(attachments.first());
    // 640 x 427 at Small: 320 pixels on the longer side.
    QCOMPARE(picture.width(), 320);
    QVERIFY2(qAbs(picture.height() - 213) <= 1, qPrintable(QString::number(picture.height())));
}

QTEST_MAIN(E2eKeyboardTest)
#include "tst_e2e_keyboard.moc"
