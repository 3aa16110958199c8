#pragma once

#include <QString>

class QMessageBox;

namespace tessaro {

// Puts an alert's title and message into the box as plain text, so that a file name or a
// server's words show as written. Qt 6.4 applies setTextFormat to the title only.
void setAlertText(QMessageBox* box, const QString& title, const QString& message);

} // namespace tessaro
