/*
 * Builds a window-modal message box, opens it without blocking the caller and reports its end to a
 * delegate by method name. The finished handler hides the box first and then calls the delegate
 * directly, so the callback still gets a live box.
 */
#include "AlertSheet.h"

#include "core/AlertText.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>

QMessageBox* beginAlertSheet(const QString& title, const QString& message,
                             const QString& defaultButton, const QString& otherButton,
                             QWidget* hostWindow, QObject* delegate, const char* didDismiss,
                             const QString& contextInfo) {
    auto* box = new QMessageBox(hostWindow);
    box->setObjectName(QStringLiteral("alertSheet"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    tessaro::setAlertText(box, title, message); // file names and peers' words as written
    QPushButton* defaultPush = box->addButton(defaultButton, QMessageBox::AcceptRole);
    if (!otherButton.isEmpty())
        box->addButton(otherButton, QMessageBox::RejectRole);
    box->setDefaultButton(defaultPush);
    box->setAttribute(Qt::WA_DeleteOnClose);

    // The delegate may be destroyed while the box is open; the pointer then reads null and the
    // callback is skipped.
    QPointer<QObject> target(delegate);
    // A copy, so the caller's string need not last until the box is closed.
    const QByteArray method = didDismiss ? QByteArray(didDismiss) : QByteArray();
    QObject::connect(
        box, &QMessageBox::finished, box, [box, defaultPush, target, method, contextInfo](int) {
            const int returnCode = box->clickedButton() == defaultPush ? 1 : 0;
            box->hide();
            if (target && !method.isEmpty()) {
                QMetaObject::invokeMethod(target, method.constData(), Qt::DirectConnection,
                                          Q_ARG(QMessageBox*, box), Q_ARG(int, returnCode),
                                          Q_ARG(QString, contextInfo));
            }
        });
    // Returns at once; the answer comes through the finished handler.
    box->open();
    return box;
}
