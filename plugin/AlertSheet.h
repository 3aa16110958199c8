#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

// An alert sheet: a window-modal QMessageBox on the host window, its title as the box's text and
// its message as the informative text. When it has left the screen, didDismiss (a method name
// that the delegate's meta-object resolves, taking (QMessageBox*, int returnCode, QString context))
// is called with return code 1 for the default button and 0 for the other one.
// An empty otherButton gives a one-button alert. The box deletes itself after the callback.
QMessageBox* beginAlertSheet(const QString& title, const QString& message,
                             const QString& defaultButton, const QString& otherButton,
                             QWidget* hostWindow, QObject* delegate = nullptr,
                             const char* didDismiss = nullptr,
                             const QString& contextInfo = QString());
