#include "core/AlertText.h"

#include <QLabel>
#include <QMessageBox>

namespace tessaro {

void setAlertText(QMessageBox* box, const QString& title, const QString& message) {
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // The box makes the message's label when it is first given one.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

} // namespace tessaro
