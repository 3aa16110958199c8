#pragma once

#include <QDialog>
#include <QObject>
#include <QVariant>

// A window-modal panel shown as a sheet on the host window: begun with open(), ended with hide().
// Escape does not end it by itself; it asks the owner, which presses the sheet's cancel control.
class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(QWidget* parent = nullptr) : QDialog(parent) {
        setWindowModality(Qt::WindowModal);
    }

    void reject() override { Q_EMIT escapePressed(); }

Q_SIGNALS:
    void escapePressed();
};

// The progress sheet. Beside showing and hiding it tells whoever drives the dialog when the
// pictures of an export begin and end being prepared (the signatures are in
// exportplugin/ProgressSheetSignals.h, for drivers that know the sheet by its name alone).
class ProgressSheet : public Sheet {
    Q_OBJECT
public:
    using Sheet::Sheet;

Q_SIGNALS:
    void preparationStarted(int pictureCount);
    void picturePrepared(int prepared, int pictureCount);
    // handedOn: the message goes to the send step; otherwise the export ended here (refused,
    // failed or cancelled) and its alert, if any, is up.
    void preparationFinished(bool handedOn);
};

// Tags, as on the Mac's controls: a control's tag is its "tag" property; a pop-up item's tag is
// its item data.
inline int tagOf(const QObject* control) {
    return control->property("tag").toInt();
}
inline void setTag(QObject* control, int tag) {
    control->setProperty("tag", tag);
}
