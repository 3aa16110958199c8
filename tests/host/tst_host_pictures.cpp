// The host's picture queries on real files of each format, the files it leaves out, and the
// picture window's drop.

#include "ExportDialog.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PictureWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QLocalServer>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

namespace {

// The macro is a string literal that the compiler joins with "/", so only the name is added at run
// time. Nothing checks that the file exists; one test asks for a missing one on purpose.
QString fixture(const QString& name) {
    return QStringLiteral(HOST_TEST_PICTURES "/") + name;
}

// True only when every byte was taken. The file is closed on return, so the caller can read it at
// once. An empty array writes 0 of 0 bytes and leaves an empty file, which leftOut needs.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array; the caller notices when its search for the
// JPEG markers finds nothing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window hands out no pointer to its message box, so the search goes through the top-level
// windows. Null means none is showing yet, which lets QTRY_VERIFY poll this function.
QMessageBox* visibleMessage() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// The tests share no members; each builds the objects it needs on the stack. HostExportManager and
// PictureWindow work on a PictureSelection given by pointer, so the selection is declared before
// them and outlives them.
class HostPicturesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queriesOfEachFormat_data();
    void queriesOfEachFormat();
    void sizeComesFromTheHeaderOnly();
    void leftOut_data();
    void leftOut();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void fileAddresses_data();
    void fileAddresses();
    void pathsAreTakenLiterally();
    void selectionKeepsOrderWithoutDuplicates();
    void droppedFilesJoinTheList();
    void keysOfTheWindow();
};

// No two fixtures have the same width and height, so an answer taken from the wrong file or with
// its sides swapped is noticed, except for swapped sides in the square GIF.
void HostPicturesTest::queriesOfEachFormat_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("code");
    QTest::newRow("JPEG") << "jpeg.jpg" << 8 << 6 << "JPEG";
    QTest::newRow("TIFF") << "tiff.tiff" << 5 << 7 << "TIFF";
    QTest::newRow("PNG") << "png.png" << 9 << 3 << "PNGf";
    QTest::newRow("GIF") << "gif.gif" << 4 << 4 << "GIFf";
    QTest::newRow("BMP") << "bmp.bmp" << 6 << 4 << "BMPf";
    QTest::newRow("HEIC") << "heic.heic" << 10 << 4 << "HEIC";
    QTest::newRow("WebP") << "webp.webp" << 7 << 5 << "WEBP";
    // The code has four characters, so this one ends in a blank that must not be trimmed.
    QTest::newRow("JPEG 2000") << "jp2.jp2" << 3 << 5 << "jp2 ";
}

// Takes one real file the whole way: the selection reads and keeps it, and the manager answers
// each query from the selection.
void HostPicturesTest::queriesOfEachFormat() {
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, code);

    PictureSelection selection;
    QString error;
    QVERIFY2(selection.add(fixture(file), &error), qPrintable(error));
    HostExportManager manager(&selection);
    QCOMPARE(manager.imageCount(), 1u);
    // The manager answers with absolute paths, so the expected path is made absolute too.
    const QString path = QFileInfo(fixture(file)).absoluteFilePath();
    QCOMPARE(manager.imagePathAtIndex(0), path);
    // The image path and the source path are the same: both queries name the file that was added.
    QCOMPARE(manager.sourcePathAtIndex(0), path);
    QCOMPARE(manager.imageSizeAtIndex(0), QSizeF(width, height));
    QCOMPARE(fourCharCodeString(manager.imageFormatAtIndex(0)), code);
    // Divided as floats: 8 × 6 gives about 1.33, where a division of whole numbers would give 1.
    QCOMPARE(manager.imageAspectRatioAtIndex(0), float(width) / float(height));

    // The list's thumbnail reads the same file.
    const QImage thumbnail = pictureThumbnail(selection.at(0), 32);
    QVERIFY(!thumbnail.isNull());
    // 32 is a limit for the longer side and not a size to reach; the fixtures are at most 10
    // pixels wide.
    QVERIFY(qMax(thumbnail.width(), thumbnail.height()) <= 32);
}

// A JPEG whose header claims 60000 × 50000 pixels and whose pixel data is cut off: decoding
// would need gigabytes and fail; the header alone answers at once.
void HostPicturesTest::sizeComesFromTheHeaderOnly() {
    QByteArray bytes = readFile(fixture(QStringLiteral("jpeg.jpg")));
    // FF C0 opens the JPEG's frame header, which holds the size, and FF DA opens the scan with the
    // pixel data.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    const qsizetype sos = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    // indexOf gives -1 for a missing marker; going on would overwrite bytes in the wrong place.
    QVERIFY(sof > 0 && sos > sof);
    // JPEG stores numbers with the high byte first: 50000 is C350 in hexadecimal, so C3 is written
    // and then 50.
    const auto put16 = [&bytes](qsizetype at, int value) {
        bytes[at] = char(value >> 8);
        bytes[at + 1] = char(value & 0xff);
    };
    // After the marker come two bytes of length and one of sample precision, so the height starts
    // at offset 2 + 2 + 1 = 5 and the width two bytes later.
    put16(sof + 5, 50000); // height
    put16(sof + 7, 60000); // width
    // Everything before the scan stays whole, and 16 bytes remain from its marker on: enough for
    // reading the header, far too little for the pixels.
    bytes.truncate(sos + 16);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.jpg"));
    QVERIFY(writeFile(path, bytes));

    QString error;
    const std::optional<HostPicture> picture = readPictureHeader(path, &error);
    QVERIFY2(picture, qPrintable(error));
    QCOMPARE(picture->size, QSize(60000, 50000));
    QCOMPARE(picture->format, kImageFormatJPEG);
}

void HostPicturesTest::leftOut_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // a null array: no file; "<dir>": a folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "gone.jpg" << QByteArray() << "there is no such file";
    QTest::newRow("folder") << "album.jpg" << QByteArray("<dir>") << "it is a folder";
    QTest::newRow("text") << "notes.txt" << QByteArray("Dear all,\n") << "is not a picture";
    // The content decides, not the name: the .png ending does not make this a picture.
    QTest::newRow("text named as a picture")
        << "fake.png" << QByteArray("not a PNG at all") << "is not a picture";
    // QByteArray("") is empty but not null, so leftOut creates a file of no bytes. QByteArray()
    // here would test a missing file a second time.
    QTest::newRow("empty") << "empty.jpg" << QByteArray("") << "is not a picture";
    QTest::newRow("PDF") << "page.pdf" << QByteArray("%PDF-1.4\n%\xE2\xE3\n") << "is not a picture";
    // The first eight bytes are a correct PNG signature, so the file counts as a picture and fails
    // only at its header. That is why the reason differs from the one for fake.png. The length 14
    // is the signature plus the six characters after it.
    QTest::newRow("broken header") << "broken.png" << QByteArray("\x89PNG\r\n\x1A\nIHDRxx", 14)
                                   << "its picture cannot be read";
}

// Creates what the row describes, then expects a refusal that leaves the selection empty and a
// message with both the path and the reason.
void HostPicturesTest::leftOut() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The folder marker must be looked for first, as it would otherwise be written to a file as
    // content. A null array matches neither branch, so nothing is created.
    if (content == "<dir>")
        QVERIFY(QDir().mkdir(path));
    else if (!content.isNull())
        QVERIFY(writeFile(path, content));

    PictureSelection selection;
    QString error;
    QVERIFY(!selection.add(path, &error));
    QVERIFY(selection.isEmpty());
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Looked at before being opened: a named pipe without a writer would block open() for good,
// a device may never end. A link counts as what it leads to.
void HostPicturesTest::onlyRegularFilesAreRead_data() {
    // The kind is a key that onlyRegularFilesAreRead compares with its own list to create the
    // file; a new row needs a branch there.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo"
                                << "it is a named pipe, not a picture file";
    QTest::newRow("link to a named pipe") << "link to fifo"
                                          << "it is a named pipe";
    QTest::newRow("socket") << "socket"
                            << "it is a socket, not a picture file";
    QTest::newRow("link to a device") << "link to device"
                                      << "it is a device, not a picture file";
    QTest::newRow("link to a folder") << "link to folder"
                                      << "it is a folder";
    // A link whose target is missing is reported like a missing file, since the link counts as
    // what it leads to.
    QTest::newRow("link to nothing") << "dangling link"
                                     << "there is no such file";
}

// What is added is called picture.jpg in every row, so the name gives no hint. For the links the
// message must name this path and not the target.
void HostPicturesTest::onlyRegularFilesAreRead() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // Declared outside the branches because the server removes its socket file when it closes; it
    // must still be there when the selection looks at it.
    QLocalServer socket;
    if (kind == QStringLiteral("fifo")) {
        // mkfifo takes the path in the file system's own encoding, hence encodeName, and returns 0
        // on success.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QStringLiteral("link to fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(QFile::link(target, path));
    } else if (kind == QStringLiteral("socket")) {
        // Given an absolute path, QLocalServer puts its socket at exactly that place on Unix.
        QVERIFY2(socket.listen(path), qPrintable(socket.errorString()));
    } else if (kind == QStringLiteral("link to device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QStringLiteral("link to folder")) {
        QVERIFY(QFile::link(dir.path(), path));
    } else if (kind == QStringLiteral("dangling link")) {
        // This branch creates no target, so the link leads nowhere.
        QVERIFY(QFile::link(target, path));
    }

    PictureSelection selection;
    QString error;
    QVERIFY(!selection.add(path, &error));
    QVERIFY(selection.isEmpty());
    // The reason has to follow "left out: " directly; a row may give just the start of it, as the
    // links do.
    QVERIFY2(error.contains(QStringLiteral("“%1” was left out: %2").arg(path, reason)),
             qPrintable(error));
}

// A file manager passes file:// addresses (the menu entry's %U).
void HostPicturesTest::fileAddresses_data() {
    QTest::addColumn<QString>("address"); // "DIR" stands for the folder of the picture
    QTest::addColumn<bool>("taken");
    QTest::newRow("encoded space") << "file://DIR/harbour%20view.jpg" << true;
    QTest::newRow("localhost") << "file://localhost/DIR/harbour%20view.jpg" << true;
    QTest::newRow("scheme in capitals") << "FILE://DIR/harbour%20view.jpg" << true;
    QTest::newRow("encoded UTF-8") << "file://DIR/caf%C3%A9.jpg" << true;
    // Without a scheme the text is a plain path, and its blank needs no encoding.
    QTest::newRow("path with a space") << "DIR/harbour view.jpg" << true;
    // The scheme alone is not enough: a file address that names another host is refused.
    QTest::newRow("another machine") << "file://example.com/DIR/harbour%20view.jpg" << false;
    QTest::newRow("another kind of address")
        << "sftp://example.com/DIR/harbour%20view.jpg" << false;
}

// One name holds a blank and the other a letter outside ASCII, the two cases in which an address
// and the path on disk are spelt differently.
void HostPicturesTest::fileAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixture(QStringLiteral("jpeg.jpg")),
                        dir.filePath(QStringLiteral("harbour view.jpg"))));
    // A PNG under a .jpg name will do, as the ending does not decide what a file is.
    QVERIFY(
        QFile::copy(fixture(QStringLiteral("png.png")), dir.filePath(QStringLiteral("café.jpg"))));
    QString folder = dir.path();
    if (address.startsWith(QStringLiteral("file://localhost/")))
        folder.remove(0, 1); // the address's own slash comes before the folder
    address.replace(QStringLiteral("DIR"), folder);

    PictureSelection selection;
    QString error;
    QCOMPARE(selection.add(address, &error), taken);
    if (!taken) {
        // The message repeats the address as it was given, with its encoding, so that the user
        // knows it again.
        QCOMPARE(error,
                 QStringLiteral("“%1” was left out: only files on this computer can be exported.")
                     .arg(address));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(selection.count(), 1);
    // Only "caf" is compared because the address spells the é as %C3%A9.
    const QString expected = address.contains(QStringLiteral("caf"))
                                 ? dir.filePath(QStringLiteral("café.jpg"))
                                 : dir.filePath(QStringLiteral("harbour view.jpg"));
    // The selection keeps the decoded path: %20 has become a blank, so later reads need no
    // knowledge of addresses.
    QCOMPARE(selection.at(0).path, expected);
}

// libvips' generic loader reads a trailing "[...]" as load options and opens the file without
// it; the host must read the file that was named.
void HostPicturesTest::pathsAreTakenLiterally() {
    QTemporaryDir dir;
    // The decoy has the name that is left once the brackets are cut off. It is an 8 × 6 JPEG while
    // the named file is a 9 × 3 PNG, so the size and the format below show which of the two was
    // read.
    const QString decoy = dir.filePath(QStringLiteral("holiday.jpg"));
    const QString named = dir.filePath(QStringLiteral("holiday.jpg[shrink=2]"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("jpeg.jpg")), decoy));
    QVERIFY(QFile::copy(fixture(QStringLiteral("png.png")), named));

    QString error;
    const std::optional<HostPicture> picture = readPictureHeader(named, &error);
    QVERIFY2(picture, qPrintable(error));
    QCOMPARE(picture->size, QSize(9, 3));
    QCOMPARE(fourCharCodeString(picture->format), QStringLiteral("PNGf"));
    // The thumbnail opens the file again by its path, so it must take the name literally as well.
    QVERIFY(!pictureThumbnail(*picture, 16).isNull());
}

// Four paths go in: two pictures are kept in the order given, the missing file is returned as a
// message, and the second png.png is dropped without one.
void HostPicturesTest::selectionKeepsOrderWithoutDuplicates() {
    PictureSelection selection;
    const QStringList leftOut =
        selection.add({fixture(QStringLiteral("png.png")), fixture(QStringLiteral("missing.gif")),
                       fixture(QStringLiteral("jpeg.jpg")), fixture(QStringLiteral("png.png"))});
    QCOMPARE(leftOut.size(), 1);
    QVERIFY(leftOut.first().contains(QStringLiteral("missing.gif")));

    HostExportManager manager(&selection);
    QCOMPARE(manager.imageCount(), 2u);
    QCOMPARE(fourCharCodeString(manager.imageFormatAtIndex(0)), QStringLiteral("PNGf"));
    QCOMPARE(manager.imageFormatAtIndex(1), kImageFormatJPEG);
    // Outside the selection every query answers empty values.
    QCOMPARE(manager.imagePathAtIndex(2), QString());
    // Two pictures have the indices 0 and 1, so 2 is the first one outside.
    QCOMPARE(manager.imageSizeAtIndex(2), QSizeF());
    QCOMPARE(manager.imageFormatAtIndex(7), 0u);
    QCOMPARE(manager.imageAspectRatioAtIndex(2), 0.0f);

    // The manager keeps no copy of the list: the removal shows at once, and the JPEG moves from
    // index 1 to 0.
    selection.removeAt(0);
    QCOMPARE(manager.imageCount(), 1u);
    QCOMPARE(manager.imageFormatAtIndex(0), kImageFormatJPEG);
}

void HostPicturesTest::droppedFilesJoinTheList() {
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(notes, "shopping list\n"));

    PictureSelection selection;
    PictureWindow window(&selection);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A web address names no file on this computer, so the window has to turn the drag down as it
    // enters.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/picture.jpg"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());

    // A text file stands between two pictures. The drag is accepted as a whole, and only after the
    // drop is that file sorted out.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(fixture(QStringLiteral("heic.heic"))),
                  QUrl::fromLocalFile(notes),
                  QUrl::fromLocalFile(fixture(QStringLiteral("gif.gif")))});
    // The events hold only a pointer to the mime data, so it must outlive them. The drag enters
    // before it drops, as in a real one.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);

    // The list and the selection must agree, because rows stand for indices: the two pictures keep
    // their order and the text file leaves no gap.
    QCOMPARE(selection.count(), 2);
    QCOMPARE(window.list()->count(), 2);
    QCOMPARE(window.list()->item(0)->text(), QStringLiteral("heic.heic"));
    QTRY_VERIFY(!window.list()->item(0)->icon().isNull()); // made once the window is idle
    QCOMPARE(window.list()->item(1)->text(), QStringLiteral("gif.gif"));

    // Polled, because the box may appear only after sendEvent has returned.
    QTRY_VERIFY(visibleMessage());
    QMessageBox* message = visibleMessage();
    QVERIFY2(message->text().contains(notes), qPrintable(message->text()));
    message->button(QMessageBox::Ok)->click();
}

// Ctrl+O, Delete, Ctrl+E and Ctrl+W act on the window; the menu bar shows every key.
void HostPicturesTest::keysOfTheWindow() {
    PictureSelection selection;
    PictureWindow window(&selection);
    // No plug-ins are needed to open and cancel the dialog. It is declared after its parent window
    // so that it is destroyed first; the other way round, the window would delete a child that
    // lives on the stack.
    ExportDialog dialog({}, &window);
    window.setExportDialog(&dialog);
    window.addPictures({fixture(QStringLiteral("gif.gif")), fixture(QStringLiteral("png.png"))});
    window.show();
    // Being exposed is not enough here: shortcuts work only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Object names and their keys. The actions are found by these names, so renaming one in the
    // window breaks this test.
    const QMap<QString, QKeySequence> keys{
        {QStringLiteral("addPicturesAction"), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {QStringLiteral("removePicturesAction"), QKeySequence(Qt::Key_Delete)},
        {QStringLiteral("openExportAction"), QKeySequence(Qt::CTRL | Qt::Key_E)},
        {QStringLiteral("closeWindowAction"), QKeySequence(Qt::CTRL | Qt::Key_W)},
        {QStringLiteral("quitAction"), QKeySequence(Qt::CTRL | Qt::Key_Q)}};
    auto* bar = window.findChild<QMenuBar*>();
    QVERIFY(bar && bar->isVisible());
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        auto* action = window.findChild<QAction*>(it.key());
        // Stops at a missing action and prints its name before the pointer is used.
        QVERIFY2(action, qPrintable(it.key()));
        QCOMPARE(action->shortcut(), it.value());
    }

    // Ctrl+O opens the chooser (closed again here as soon as it shows).
    bool chooserShown = false;
    QTimer closer;
    // Looks for the chooser at every tick and closes it, ignoring other modal windows. The flag
    // stays set, so the test can see afterwards that the chooser was there.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            chooserShown = true;
            chooser->reject();
        }
    });
    // Started before the key is sent: should the chooser run its own event loop, keyClick returns
    // only once it is closed, and only the timer can do that.
    closer.start(10);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(chooserShown);
    closer.stop();
    window.activateWindow(); // the offscreen platform gives activation back to no one
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Delete goes to the list, so it takes the focus and one selected row. Row 0 is gif.gif; once
    // it is gone, png.png moves up to row 0.
    window.list()->setFocus();
    window.list()->item(0)->setSelected(true);
    QTest::keyClick(window.list(), Qt::Key_Delete);
    QCOMPARE(selection.count(), 1);
    QCOMPARE(window.list()->item(0)->text(), QStringLiteral("png.png"));

    // Ctrl+E shows the dialog given to setExportDialog, and cancel hides it again; both are waited
    // for, since showing and hiding may take a turn of the event loop.
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(dialog.isVisible());
    dialog.cancel(nullptr);
    QTRY_VERIFY(!dialog.isVisible());

    // The dialog took the activation, and Ctrl+W would not reach an inactive window.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window.isVisible());
}

// The windows need a QApplication, which QTEST_MAIN makes for tests built with Qt Widgets.
QTEST_MAIN(HostPicturesTest)
#include "tst_host_pictures.moc"
