// The plug-in's tab in the host's export dialog, used with the keyboard: Return exports from
// every control, Tab walks every control and leaves Message, and after a sheet or an alert the
// keyboard is back in the field a person types in next. Also the size estimate line and the
// progress sheet's first frame.

#include "ExportDialog.h"
#include "ProgressIndicator.h"
#include "TessaroController.h"
#include "support/ScriptedHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kNoRecipients = QStringLiteral("No valid Recipients Were Specified.");

// The scripted host whose export controller is the real export dialog.
class DialogHost : public ScriptedHost {
public:
    // Null until Session has made the dialog, so nothing may count on an export controller before
    // then.
    ExportController* exportController() override { return dialog; }
    ExportController* dialog = nullptr;
};

// Members are destroyed in reverse order, so the dialog, which owns the plug-in, goes first and
// the host that the plug-in points to goes last. Keep the host declared above the dialog.
struct Session {
    DialogHost host;
    TessaroController* plugin = nullptr;
    std::unique_ptr<ExportDialog> dialog;

    explicit Session(const QVector<ScriptedPicture>& pictures = {
                         {QStringLiteral(TESSARO_SOURCE_DIR "/samples/harbour.jpg"), QString(),
                          QSizeF(640, 427)}}) {
        host.pictures = pictures;
        // A raw pointer for the tests to use. Ownership moves to the LoadedPlugin below and with
        // it into the dialog, so it must not be deleted here.
        plugin = new TessaroController(&host);
        plugin->loadInterface();
        std::vector<LoadedPlugin> plugins;
        plugins.push_back({QString(), QString(), std::unique_ptr<ExportPluginProtocol>(plugin)});
        dialog = std::make_unique<ExportDialog>(std::move(plugins));
        // Set before begin(), so that whoever asks the host for its export controller from then on
        // gets the real dialog.
        host.dialog = dialog.get();
        dialog->begin();
    }
    // Signed in as far as the export's checks go.
    void signIn() {
        // No request is sent: filled account fields are enough for the export checks. The controls
        // must be enabled as well, because a disabled control cannot take the focus that these
        // tests give it.
        plugin->gmailaccount->setText(QStringLiteral("alice"));
        plugin->gmailpasswd->setText(QStringLiteral("secret"));
        plugin->setControlsEnabled(true);
    }
    // Returns a visible message box or null. Tests poll it both to wait for an alert to appear and
    // to wait for it to go.
    QMessageBox* alert() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }
    QWidget* named(const QString& name) const { return dialog->findChild<QWidget*>(name); }
};

// Gives "(none)" when nothing has focus, so a failed comparison says so instead of crashing on a
// null widget.
QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

} // namespace

class ControllerKeyboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensWithTheKeyboardInTo() {
        Session s;
        // Qt gives keyboard focus only within the active window, so without this wait the focus
        // checks would depend on the window system's timing.
        QVERIFY(QTest::qWaitForWindowActive(s.dialog.get()));
        QTRY_COMPARE(focusName(), QStringLiteral("recipient"));
        QVERIFY(s.dialog->exportButton()->isDefault());
    }

    void tabWalksEveryControlAndLeavesMessage() {
        Session s;
        s.signIn();
        QVERIFY(QTest::qWaitForWindowActive(s.dialog.get()));
        s.plugin->recipient->setFocus();
        const QStringList forward{
            QStringLiteral("contactsButton"),   QStringLiteral("mBccButton"),
            QStringLiteral("subject"),          QStringLiteral("msg"),
            QStringLiteral("resizePopupMenu"),  QStringLiteral("removeLocationButton"),
            QStringLiteral("changeUserButton"), QStringLiteral("websiteButton"),
            QStringLiteral("cancelButton"),     QStringLiteral("exportButton")};
        for (const QString& next : forward) {
            // The key goes to whatever has focus at that moment, so the loop follows the real
            // chain, and the first wrong stop fails with the name of the control reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusName(), next);
        }
        QVERIFY(s.plugin->msg->toPlainText().isEmpty()); // Tab typed nothing into Message

        s.plugin->resizePopupMenu->setFocus();
        // Walks back over Message from both sides: Shift+Tab must enter it from the size pop-up
        // and also leave it towards Subject.
        QTest::keyClick(s.plugin->resizePopupMenu, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("msg"));
        QTest::keyClick(s.plugin->msg, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("subject"));
    }

    void ctrlTabTypesATabInMessage() {
        Session s;
        s.signIn();
        QVERIFY(QTest::qWaitForWindowActive(s.dialog.get()));
        s.plugin->msg->setFocus();
        QTest::keyClicks(s.plugin->msg, QStringLiteral("a"));
        // Tab alone leaves the field, so Ctrl+Tab is the way to type one. The letters on either
        // side show that the tab lands at the cursor.
        QTest::keyClick(s.plugin->msg, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClicks(s.plugin->msg, QStringLiteral("b"));
        QCOMPARE(s.plugin->msg->toPlainText(), QStringLiteral("a\tb"));
        QCOMPARE(focusName(), QStringLiteral("msg"));
    }

    // Return presses Export from every control that does not take Return itself, and after the
    // alert the keyboard is back in To.
    void returnExportsFromEveryControl_data() {
        QTest::addColumn<QString>("control");
        for (const char* name :
             {"recipient", "subject", "mBccButton", "resizePopupMenu", "removeLocationButton",
              "changeUserButton", "contactsButton", "websiteButton"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void returnExportsFromEveryControl() {
        QFETCH(QString, control);
        Session s;
        s.signIn();
        QVERIFY(QTest::qWaitForWindowActive(s.dialog.get()));
        QWidget* widget = s.named(control);
        QVERIFY(widget);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Return);
        // To is empty in every row, so an export that really starts is refused with this alert;
        // its text proves that Return reached Export.
        QTRY_VERIFY(s.alert());
        QCOMPARE(s.alert()->text(), kNoRecipients);
        // Pressing changeUserButton opens the login sheet, so on that row this shows that Return
        // went to Export and did not press the focused button.
        QVERIFY(!s.plugin->loginSheet->isVisible());
        QTest::keyClick(s.alert(), Qt::Key_Return);
        QTRY_VERIFY(!s.alert());
        QTRY_COMPARE(focusName(), QStringLiteral("recipient"));
        QVERIFY(s.dialog->exportButton()->isEnabled() && s.dialog->exportButton()->isDefault());
    }

    // After the login sheet, an alert and the contacts sheet, the keyboard goes to To when it
    // is empty, else to Subject, else to Message.
    void focusReturnsToTheNextField_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing typed") << QString() << QString() << QStringLiteral("recipient");
        // "nobody" is not a valid recipient, so the export is still refused, but it counts as
        // typed: the focus moves on because To is not empty.
        QTest::newRow("recipient typed")
            << QStringLiteral("nobody") << QString() << QStringLiteral("subject");
        QTest::newRow("recipient and subject")
            << QStringLiteral("nobody") << QStringLiteral("Hello") << QStringLiteral("msg");
    }
    void focusReturnsToTheNextField() {
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        Session s;
        s.signIn();
        QVERIFY(QTest::qWaitForWindowActive(s.dialog.get()));
        s.plugin->recipient->setText(to);
        s.plugin->subject->setText(subject);

        // The login sheet, left with Escape.
        s.plugin->changeUserButton->setFocus();
        // Space presses the button, since Return would export. The focus starts on a control that
        // no row expects, so the check afterwards proves that it was moved.
        QTest::keyClick(s.plugin->changeUserButton, Qt::Key_Space);
        QTRY_VERIFY(s.plugin->loginSheet->isVisible());
        QTest::keyClick(s.plugin->loginSheet, Qt::Key_Escape);
        QTRY_VERIFY(!s.plugin->loginSheet->isVisible());
        QTRY_COMPARE(focusName(), expected);

        // An alert: an export refused for its recipients.
        s.plugin->changeUserButton->setFocus();
        QTest::keyClick(s.dialog.get(), Qt::Key_Return);
        QTRY_VERIFY(s.alert());
        QTest::keyClick(s.alert(), Qt::Key_Return);
        QTRY_COMPARE(focusName(), expected);

        // The contacts sheet's end.
        s.plugin->changeUserButton->setFocus();
        // Calls the end of the contacts sheet directly, so the focus rule is tested without
        // opening the sheet or fetching contacts.
        s.plugin->contactsDidEnd(true);
        QTRY_COMPARE(focusName(), expected);
    }

    void sizeEstimateFollowsTheChoice() {
        Session s;
        QLabel* line = s.plugin->sizeEstimateText;
        // Taken before any choice is made, as the colour that an estimate within the limit must
        // still have afterwards.
        const QColor normal = line->palette().color(QPalette::WindowText);
        s.plugin->resizePopupMenu->setCurrentIndex(2); // Small (320 pixels)
        const QString small = line->text();
        QVERIFY2(small.startsWith(QStringLiteral("About ")) &&
                     small.endsWith(QStringLiteral(" KB for 1 picture")),
                 qPrintable(small));
        s.plugin->resizePopupMenu->setCurrentIndex(3); // 640: a larger file
        // Checks only that the text changes with the choice; the number itself depends on the
        // estimate and is not fixed here.
        QVERIFY(line->text() != small);
        QCOMPARE(line->palette().color(QPalette::WindowText), normal);
        QVERIFY(!line->toolTip().isEmpty());
    }

    void sizeEstimateOverTheLimitNamesASizeThatFits() {
        // Three large pictures in a lossless format, made JPEG at full size.
        const ScriptedPicture big{QStringLiteral("/nonexistent/big.png"), QString(),
                                  QSizeF(8000, 6000), fourCharCode("PNGf")};
        // Three pictures of 8000 by 6000 are 48 million pixels each, enough to pass the limit at
        // full size. The file does not exist, so the estimate has to work from the size and format
        // given here.
        Session s({big, big, big});
        QLabel* line = s.plugin->sizeEstimateText;
        // The normal colour is read from Subject, because the estimate line may already show its
        // warning colour when the dialog opens.
        const QColor normal = s.plugin->subject->palette().color(QPalette::WindowText);
        s.plugin->resizePopupMenu->setCurrentIndex(0);
        QVERIFY2(line->text().contains(QStringLiteral("for 3 pictures, more than the 20 MB "
                                                      "limit: Largest (1600 pixels) should fit.")),
                 qPrintable(line->text()));
        QVERIFY(line->palette().color(QPalette::WindowText) != normal);
    }

    // The first frame of the progress sheet already shows its text and bar in place.
    void progressSheetsFirstFrameIsComplete() {
        Session s;
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog.get()));
        // Looks at the label just before it paints. The type is tested first, so other events do
        // not raise the count and only the first paint is recorded; returning false lets the label
        // paint as usual.
        struct FirstPaint : QObject {
            QLabel* label = nullptr;
            QString text;
            QSize size;
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint && paints++ == 0) {
                    text = label->text();
                    size = label->size();
                }
                return false;
            }
        } first;
        first.label = s.plugin->progressSheetText;
        // Installed before the sheet is shown; any later and the first paint could already be
        // over.
        s.plugin->progressSheetText->installEventFilter(&first);
        s.plugin->prepProgressSheetWithText(QStringLiteral("Processing Files"));
        s.plugin->showProgressSheet();
        QTRY_VERIFY(first.paints > 0);
        QCOMPARE(first.text, QStringLiteral("Processing Files"));
        // A label narrower than its size hint would cut the text off, so this shows that the
        // layout was finished before the first paint.
        QVERIFY(first.size.width() >= s.plugin->progressSheetText->sizeHint().width());
        s.plugin->hideProgressSheet();
    }
};

QTEST_MAIN(ControllerKeyboardTest)
#include "tst_controller_keyboard.moc"
