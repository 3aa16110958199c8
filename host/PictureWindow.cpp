/*
 * Shows a PictureSelection as a grid of thumbnails and passes the user's commands on to it. Files
 * from the chooser, a drop or a caller go through addPictures, which changes the selection,
 * rebuilds the list and then reports what was left out. The selection is the only model: refresh
 * builds new items that carry the index of their picture, and a timer fills in their thumbnails
 * one by one. The selection and the export dialog are held as plain pointers, so both must outlive
 * their use here; export stays disabled until a dialog is set.
 */
#include "PictureWindow.h"

#include "ExportDialog.h"
#include "PictureFile.h"

#include "core/AlertText.h"
#include "exportplugin/ExportPlugin.h"
#include "exportplugin/HostLocalization.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kThumbnailSide = 96;
// Index into the selection, right only until the selection next changes.
constexpr int kPictureIndexRole = Qt::UserRole;
constexpr int kThumbnailPendingRole = Qt::UserRole + 1;
} // namespace

// Null data or data without URLs gives an empty list, which the drag handlers take as nothing to
// accept; remote addresses are passed over.
QStringList localFilesOf(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

PictureWindow::PictureWindow(PictureSelection* selection, QWidget* parent)
    : QWidget(parent), mSelection(selection) {
    setObjectName(QStringLiteral("pictureWindow"));
    setWindowTitle(hostLocalized("Pictures"));
    setAcceptDrops(true);
    resize(640, 420);

    mList = new QListWidget(this);
    mList->setObjectName(QStringLiteral("pictureList"));
    mList->setViewMode(QListView::IconMode);
    mList->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    mList->setGridSize(QSize(kThumbnailSide + 40, kThumbnailSide + 40));
    mList->setResizeMode(QListView::Adjust);
    // Items cannot be moved, so a row stays equal to the picture's index; removeSelected counts on
    // that.
    mList->setMovement(QListView::Static);
    mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mList->setAcceptDrops(false); // drops land on the window

    mAddButton = new QPushButton(hostLocalized("Add Pictures…"), this);
    mAddButton->setObjectName(QStringLiteral("addPicturesButton"));
    mRemoveButton = new QPushButton(hostLocalized("Remove"), this);
    mRemoveButton->setObjectName(QStringLiteral("removePicturesButton"));
    mExportButton = new QPushButton(hostLocalized("Export…"), this);
    mExportButton->setObjectName(QStringLiteral("openExportButton"));
    mExportButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mAddButton);
    buttons->addWidget(mRemoveButton);
    buttons->addStretch();
    buttons->addWidget(mExportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mList);
    layout->addLayout(buttons);

    connect(mAddButton, &QPushButton::clicked, this, &PictureWindow::choosePictures);
    connect(mRemoveButton, &QPushButton::clicked, this, &PictureWindow::removeSelected);
    connect(mExportButton, &QPushButton::clicked, this, &PictureWindow::openExportDialog);
    connect(mList, &QListWidget::itemSelectionChanged, this, &PictureWindow::updateButtons);
    // Must come before refresh, which ends in updateButtons and so touches the two menu actions;
    // the timer must exist by then too, as refresh starts it.
    makeMenus(layout);
    mThumbnailTimer = new QTimer(this);
    mThumbnailTimer->setInterval(0);
    connect(mThumbnailTimer, &QTimer::timeout, this, &PictureWindow::makeNextThumbnail);

    refresh();
}

// The window's commands with their keys, in a menu bar that shows them.
void PictureWindow::makeMenus(QVBoxLayout* layout) {
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("pictureMenuBar"));
    // slot may be a member function or a lambda. The action is returned so that makeMenus can keep
    // the two that updateButtons switches.
    auto action = [this](QMenu* menu, const char* name, const QString& text,
                         const QKeySequence& keys, auto slot) {
        QAction* item = menu->addAction(text);
        item->setObjectName(QLatin1String(name));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, slot);
        return item;
    };
    QMenu* file = bar->addMenu(hostLocalized("&File"));
    action(file, "addPicturesAction", hostLocalized("Add Pictures…"),
           QKeySequence(Qt::CTRL | Qt::Key_O), &PictureWindow::choosePictures);
    mExportAction = action(file, "openExportAction", hostLocalized("Export…"),
                           QKeySequence(Qt::CTRL | Qt::Key_E), &PictureWindow::openExportDialog);
    file->addSeparator();
    action(file, "closeWindowAction", hostLocalized("Close Window"),
           QKeySequence(Qt::CTRL | Qt::Key_W), &QWidget::close);
    action(file, "quitAction", hostLocalized("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    QMenu* edit = bar->addMenu(hostLocalized("&Edit"));
    mRemoveAction = action(edit, "removePicturesAction", hostLocalized("Remove"),
                           QKeySequence(Qt::Key_Delete), &PictureWindow::removeSelected);
    layout->setMenuBar(bar);
}

// The list is rebuilt first, so the files that did get in are visible behind the message.
void PictureWindow::addPictures(const QStringList& paths) {
    const QStringList leftOut = mSelection->add(paths);
    refresh();
    reportLeftOut(leftOut);
}

// One message stands alone as the headline; with three, the summary is the headline and the three
// follow on lines of their own. The box frees itself when closed, so the returned pointer must not
// be used beyond that.
QMessageBox* showMessages(QWidget* parent, const QStringList& messages, const QString& summary) {
    if (messages.isEmpty())
        return nullptr;
    // Not run modally here: this may be inside a drop, whose source waits for it to end.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("tessaro-export"), QString(),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("problemsMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The messages name files: shown as written.
    tessaro::setAlertText(box, messages.size() == 1 ? messages.first() : summary,
                          messages.size() > 1 ? messages.join(QLatin1Char('\n')) : QString());
    box->open();
    return box;
}

void PictureWindow::reportLeftOut(const QStringList& messages) {
    showMessages(this, messages, hostLocalized("Some files were left out of the selection."));
}

void PictureWindow::setExportDialog(ExportDialog* dialog) {
    mDialog = dialog;
    updateButtons();
}

void PictureWindow::refresh() {
    // The old items go, and with them the highlighted rows and finished thumbnails; each picture
    // starts as pending again.
    mList->clear();
    for (int i = 0; i < mSelection->count(); ++i) {
        const HostPicture& picture = mSelection->at(i);
        auto* item = new QListWidgetItem(QFileInfo(picture.path).fileName(), mList);
        item->setData(kPictureIndexRole, i);
        item->setData(kThumbnailPendingRole, true);
        item->setToolTip(QStringLiteral("%1\n%2 × %3, %4")
                             .arg(QDir::toNativeSeparators(picture.path))
                             .arg(picture.size.width())
                             .arg(picture.size.height())
                             .arg(fourCharCodeString(picture.format).trimmed()));
    }
    if (mList->count() > 0)
        mThumbnailTimer->start();
    updateButtons();
}

// Makes at most one thumbnail per timer tick, so the window can handle input in between. Three
// pictures take four ticks: the fourth finds nothing pending and stops the timer. Searching from
// the top each time needs no stored position that a refresh would make wrong.
void PictureWindow::makeNextThumbnail() {
    for (int row = 0; row < mList->count(); ++row) {
        QListWidgetItem* item = mList->item(row);
        if (!item->data(kThumbnailPendingRole).toBool())
            continue;
        // Cleared before the attempt, so a picture that cannot be drawn is not tried again at
        // every tick.
        item->setData(kThumbnailPendingRole, false);
        const int index = item->data(kPictureIndexRole).toInt();
        if (index < mSelection->count()) {
            const QImage thumbnail = pictureThumbnail(mSelection->at(index), kThumbnailSide);
            if (!thumbnail.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
        }
        return;
    }
    mThumbnailTimer->stop();
}

// Decides in one place what is enabled. The menu actions copy the buttons, so that a shortcut
// cannot run a command whose button is off.
void PictureWindow::updateButtons() {
    mRemoveButton->setEnabled(!mList->selectedItems().isEmpty());
    mExportButton->setEnabled(!mSelection->isEmpty() && mDialog != nullptr);
    mRemoveAction->setEnabled(mRemoveButton->isEnabled());
    mExportAction->setEnabled(mExportButton->isEnabled());
}

void PictureWindow::choosePictures() {
    QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The pictures folder may be unset or not exist yet.
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    // The suffixes only narrow the chooser's view; readPictureHeader decides by content.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, hostLocalized("Add Pictures"), start,
        hostLocalized("Pictures (*.jpg *.jpeg *.tif *.tiff *.png *.gif *.bmp *.heic *.heif *.webp "
                      "*.jp2 *.j2k);;All files (*)"));
    if (!files.isEmpty())
        addPictures(files);
}

void PictureWindow::removeSelected() {
    QList<int> rows;
    for (const QListWidgetItem* item : mList->selectedItems())
        rows << mList->row(item);
    // From the last row up, so that a removal does not shift the rows still to come: of rows 1 and
    // 3, taking 1 first would turn 3 into 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        mSelection->removeAt(row);
    refresh();
}

void PictureWindow::openExportDialog() {
    if (mDialog && !mSelection->isEmpty())
        mDialog->begin();
}

// Without this acceptance Qt delivers no drop. One local file among the URLs is enough; dropEvent
// filters them again.
void PictureWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFilesOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void PictureWindow::dropEvent(QDropEvent* event) {
    const QStringList files = localFilesOf(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    addPictures(files);
}
