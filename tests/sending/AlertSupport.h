#pragma once

// Reading and answering the alert sheets of the send results.

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

// The button texts, the default button first, as the alert names them.
inline QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    if (box->defaultButton())
        texts << box->defaultButton()->text();
    for (QAbstractButton* button : box->buttons()) {
        if (button != box->defaultButton())
            texts << button->text();
    }
    return texts;
}

inline QAbstractButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
