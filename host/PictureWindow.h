#pragma once

#include <QWidget>

class ExportDialog;
class PictureSelection;
class QAction;
class QVBoxLayout;
class QListWidget;
class QPushButton;
class QTimer;

// The host's main window: the selection as a list with thumbnails, filled from the command
// line, the "Add Pictures…" chooser and drag and drop; Export… opens the export dialog. Its
// menu bar shows the keys: Ctrl+O adds, Delete removes, Ctrl+E exports, Ctrl+W and Ctrl+Q.
class PictureWindow : public QWidget {
    Q_OBJECT
public:
    explicit PictureWindow(PictureSelection* selection, QWidget* parent = nullptr);

    void setExportDialog(ExportDialog* dialog);

    // Adds the files; those that are not readable pictures are named in one message.
    void addPictures(const QStringList& paths);
    // Rebuilds the list from the selection.
    void refresh();
    // Names files left out of the selection in a message on this window.
    void reportLeftOut(const QStringList& messages);

    QListWidget* list() const { return mList; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void makeMenus(QVBoxLayout* layout);
    void choosePictures();
    void removeSelected();
    void openExportDialog();
    void updateButtons();
    void makeNextThumbnail();

    PictureSelection* mSelection;
    ExportDialog* mDialog = nullptr;
    QListWidget* mList = nullptr;
    QPushButton* mAddButton = nullptr;
    QPushButton* mRemoveButton = nullptr;
    QPushButton* mExportButton = nullptr;
    QAction* mRemoveAction = nullptr;
    QAction* mExportAction = nullptr;
    QTimer* mThumbnailTimer = nullptr; // thumbnails are made one per turn of the event loop
};

// Shows the messages in one window-modal message box on the parent (the summary above them when
// there are several); answers the box, which deletes itself when closed, or nullptr for none.
class QMessageBox* showMessages(QWidget* parent, const QStringList& messages,
                                const QString& summary);

// The local files among dropped URLs, in order.
QStringList localFilesOf(const class QMimeData* mime);
