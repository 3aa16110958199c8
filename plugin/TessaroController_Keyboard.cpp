#include "TessaroController.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

// --- Keyboard ----------------------------------------------------------------------------------

void TessaroController::setUpKeyboard() {
    // Tab and Shift+Tab leave Message (the interface file asks for it); Ctrl+Tab types a tab.
    msg->setTabChangesFocus(true);
    msg->installEventFilter(this);
    // Hiding a sheet gives the window back its old focus, often "Change Account…", where
    // Return would open the login sheet instead of exporting.
    loginSheet->installEventFilter(this);
    progressSheet->installEventFilter(this);
}

// The alert sheets are made afresh on the host window, so the window itself is watched for them.
void TessaroController::watchSheetsOf(QWidget* window) {
    if (!window || window == mWatchedHostWindow)
        return;
    if (mWatchedHostWindow)
        mWatchedHostWindow->removeEventFilter(this);
    mWatchedHostWindow = window;
    window->installEventFilter(this);
}

bool TessaroController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == msg && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            if (!msg->isReadOnly())
                msg->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    if (watched == mWatchedHostWindow && event->type() == QEvent::ChildAdded) {
        if (auto* alert = qobject_cast<QMessageBox*>(static_cast<QChildEvent*>(event)->child()))
            alert->installEventFilter(this);
    }
    if (event->type() == QEvent::Hide &&
        (watched == loginSheet || watched == progressSheet || qobject_cast<QMessageBox*>(watched)))
        // After the sheet's own callbacks, which may put up the next sheet.
        QMetaObject::invokeMethod(this, &TessaroController::returnFocusToComposing,
                                  Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void TessaroController::returnFocusToComposing() {
    QWidget* window = hostWindow();
    if (!window || !window->isVisible())
        return;
    // Not while a sheet or alert is up: it has the keyboard.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window)
        return;
    QWidget* next = msg;
    if (recipient->text().isEmpty())
        next = recipient;
    else if (subject->text().isEmpty() && subject->isEnabled())
        next = subject;
    // The sheet that just closed had the keyboard; the window takes it back.
    window->activateWindow();
    next->setFocus(Qt::OtherFocusReason);
}
