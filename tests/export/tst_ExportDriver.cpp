// The export driver and the progress sheet, with the real controller in a real window and a
// scripted host whose pictures are files of known sizes, signed in at the accounts peer; what
// an export hands on is judged by what the SMTPS peer receives.

#include "ExportTestSupport.h"
#include "accounts/AccountsPeer.h"
#include "support/ScriptedHost.h"
#include "support/SmtpPeer.h"

#include "ProgressIndicator.h"
#include "TessaroController.h"
#include "exportplugin/TessaroNames.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace exporttest;

namespace {

// These codes are what the scripted host reports as a picture's format. They are independent of
// the file's real content: sizeChoices reports TIFF or JPEG for a file written as PNG.
constexpr uint32_t kFormatPNG = fourCharCode("PNGf");
constexpr uint32_t kFormatTIFF = fourCharCode("TIFF");

struct Alert {
    QString title;
    QString message;
    QStringList buttons;
};

// Reads the visible boxes into plain values, so a test can compare them after the boxes are gone.
// The title is the box's main text and the message its informative text, not the window title.
QList<Alert> alertsOf(const ScriptedHost& host) {
    QList<Alert> alerts;
    for (QMessageBox* box : host.visibleAlerts()) {
        Alert alert{box->text(), box->informativeText(), {}};
        for (QAbstractButton* button : box->buttons())
            alert.buttons << button->text();
        alerts << alert;
    }
    return alerts;
}

void closeAlerts(const ScriptedHost& host) {
    // Clicks the first button of each box, so a box must have at least one. The event processing
    // afterwards runs what the clicks have queued.
    for (QMessageBox* box : host.visibleAlerts())
        box->buttons().first()->click();
    QCoreApplication::processEvents();
}

QSize pixelSizeOf(const QString& path) {
    return QImageReader(path).size();
}

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An unreadable file gives an empty string, which can never equal a real digest of 64 hex digits,
// so the comparison with the peer's value fails as it should.
QString fileSha256(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Of(file.readAll()) : QString();
}

QStringList headerValues(const QJsonObject& analysis, const QString& name) {
    return SmtpPeer::headerValues(analysis, name);
}

// The attachments of a received message: file name and SHA-256 of the content, in order.
QList<QPair<QString, QString>> attachmentsOf(const QJsonObject& message) {
    QList<QPair<QString, QString>> out;
    const QJsonArray parts = message["analysis"]["parts"].toArray();
    // Part 0 is the message text, which recordAndFlags reads from there, so the attachments begin
    // at 1: a message with three pictures has four parts and gives three pairs.
    for (qsizetype i = 1; i < parts.size(); ++i)
        out.append({parts[i]["filename"].toString(), parts[i]["sha256"].toString()});
    return out;
}

// Runs the export and waits until its pictures are prepared; answers whether the message went
// on to the send step (false also when the export ended before any picture).
bool exportAndWait(TessaroController* plugin) {
    // The spy must exist before startExport, because preparation may end within that call and the
    // signal would otherwise be lost.
    QSignalSpy finished(plugin->progressSheet, &ProgressSheet::preparationFinished);
    plugin->startExport(QString());
    // Waits only while pictures are really being prepared. An export that was refused, or had
    // already finished, would otherwise sit out the whole 120 s.
    if (finished.isEmpty() && plugin->isPreparingPictures() && !finished.wait(120000))
        return false;
    // The signal's first argument tells whether the message goes on to the send step; no signal at
    // all counts as false.
    return !finished.isEmpty() && finished.first().first().toBool();
}

// The files the resizer has written and not removed.
QStringList resizerFiles(const QString& temporary) {
    // The folder carries the effective user id, for example tessaro-1000 for user 1000, below the
    // folder that initTestCase sets as TMPDIR. Paths come back relative to it, and an empty list
    // means that nothing was left behind.
    return filesBelow(QDir(temporary).filePath(QStringLiteral("tessaro-%1").arg(geteuid())));
}

// The picture workers alive in this process.
int pictureThreads() {
    return threadsNamed(kWorkerThreadName);
}

// Counts the events of one type that reach the objects it is installed on.
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : mType(type) {}
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == mType)
            ++count;
        // Returning false passes the event on, so counting does not change how the watched object
        // behaves.
        return false;
    }

private:
    QEvent::Type mType;
};

// An unreadable file looks like an empty one here, so a caller that compares two results must also
// check that they are not empty.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of the given byte count; its blocks need not exist.
bool writeSparseFile(const QString& path, qint64 size) {
    QFile file(path);
    // Growing an empty file with resize writes no data, so a file of 12 MiB is made at once. Its
    // content reads as zeros and is no picture, so it suits only exports that attach the file
    // itself.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test function and each of its
// data rows. The two peers live for the whole run, while the host, its plug-in and the picture
// folder are new for each row. A test usually loads the plug-in, adds pictures to the host, starts
// an export and then compares the controller's state with what the SMTPS peer received.
class ExportDriverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void noPicturesDoNothing();
    void refusals_data();
    void refusals();
    void sizeChoices_data();
    void sizeChoices();
    void recordAndFlags_data();
    void recordAndFlags();
    void shiftKeyOfTheClick();
    void handOffIsQueuedUnderTheProgressSheet();
    void attachmentLimit_data();
    void attachmentLimit();
    void failedPictureAbandons_data();
    void failedPictureAbandons();
    void alertShowsMarkupAsWritten();
    void sameFileNamesStayApart();
    void nextExportRemovesPreviousFiles();

    void parallelMatchesOneWorker_data();
    void parallelMatchesOneWorker();
    void eventLoopTurnsWhilePreparing();
    void cancelWhilePreparing();
    void unloadWhilePreparing();
    void firstFailureInOrderAbandons_data();
    void firstFailureInOrderAbandons();

    void prepProgressSheet();
    void showProgressSheetOnce();
    void updateProgressSheet();
    void hideProgressSheetResetsText();
    void cancelProgressSheet();

private:
    // A loaded plug-in, signed in at the accounts peer as tester@example.com.
    TessaroController* load();
    // The next message at the SMTPS peer, once it has arrived; empty after 20 s without one.
    QJsonObject nextMessage();
    QString picture(const QString& name, int width, int height);
    void addPicture(const QString& path, QSizeF size, uint32_t format,
                    const QString& source = QString());
    // Pictures given as "name:WxH", written on the spot, their format by suffix.
    void addPictures(const QStringList& descriptions);
    // A loaded plug-in with pictures slow enough that one worker is still busy with the next
    // picture when the first is ready.
    TessaroController* loadWithSlowPictures(int count);

    QTemporaryDir mConfig;
    QTemporaryDir mTemporary; // where the resizer writes
    // Held by pointer so that init can replace the folder, which gives each row an empty one and
    // lets file names be used again.
    std::unique_ptr<QTemporaryDir> mFiles;
    std::unique_ptr<ScriptedHost> mHost;
    std::unique_ptr<AccountsPeer> mAccounts;
    std::unique_ptr<SmtpPeer> mSmtp;
    // The number of messages at the peer that are already accounted for. The peer outlives the
    // single test, so nextMessage needs this to tell a new message from those of earlier tests.
    int mMessagesSeen = 0;
};

void ExportDriverTest::initTestCase() {
    QVERIFY(mConfig.isValid() && mTemporary.isValid());
    // QSettings finds its user files through this variable, so the choices an export saves land in
    // the temporary folder and not in the settings of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(mConfig.path()));
    // Temporary files go below this folder, which is where resizerFiles looks for leftovers.
    qputenv("TMPDIR", QFile::encodeName(mTemporary.path()));
    mAccounts = std::make_unique<AccountsPeer>();
    QVERIFY2(mAccounts->process().isReady(), qPrintable(mAccounts->process().errorText()));
    // The same password that load() types into the sign-in fields.
    mSmtp = std::make_unique<SmtpPeer>(QStringList{"--password", "secret"});
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));
    // Both peers' certificate authorities in the one file that the setting takes.
    const QString caFile = mConfig.filePath(QStringLiteral("peers-ca.pem"));
    QVERIFY(writeCaFile(caFile, {mAccounts->process().caFile(), mSmtp->caFile()}));
    mAccounts->useIt();
    mSmtp->useForSending();
    // Written after both peers have made their own settings, so the merged file is the last value
    // set.
    qputenv("TESSARO_CA_FILE", QFile::encodeName(caFile));
}

void ExportDriverTest::init() {
    mFiles = std::make_unique<QTemporaryDir>();
    mHost = std::make_unique<ScriptedHost>();
    // An invalid QVariant removes the dynamic property, so a Shift state simulated by an earlier
    // test does not reach this one.
    qApp->setProperty("tessaroShiftHeld", QVariant());
    // Set anew for each row because attachmentLimit points it at another port.
    qputenv("TESSARO_SMTP_PORT", QByteArray::number(mSmtp->port()));
    // Starts from what the peer has received so far, so messages that earlier tests never fetched
    // are not taken for this test's own.
    mMessagesSeen = mSmtp->messageCount();
}

void ExportDriverTest::cleanup() {
    // The host goes first, and the plug-in with it, while the folder holding its pictures still
    // exists.
    mHost.reset();
    mFiles.reset();
}

// Brings the plug-in into the state most tests start from: signed in, controls enabled, one
// recipient, a subject and two lines of text. Problems are only warned about, since QVERIFY
// returns without a value and cannot be used in a function that returns one; the test's own checks
// fail later.
TessaroController* ExportDriverTest::load() {
    TessaroController* plugin = mHost->loadPlugin();
    // Set-up may put up the login sheet a moment later; this test signs in by hand, once set-up's
    // deferred step, if any, has run.
    if (!QTest::qWaitFor(
            [plugin] {
                return !plugin->settingsView()->property(tessaro::kSignInPendingProperty).toBool();
            },
            20000))
        qWarning("set-up's deferred step did not run");
    // Hidden only after the deferred step has run, which could otherwise put the sheet up again
    // over the test.
    plugin->loginSheet->hide();
    plugin->gmailaccount->setText(QStringLiteral("tester"));
    plugin->gmaildomain->setText(QStringLiteral("example.com"));
    plugin->gmailpasswd->setText(QStringLiteral("secret"));
    plugin->saveAccountInfoButton->setChecked(false);
    // The outcome is read on the next lines without waiting, so the sign-in has to be complete
    // when this call returns.
    plugin->doLoginHelper();
    if (plugin->fullUserString() != QLatin1String("tester@example.com") || !plugin->authStatus() ||
        !plugin->authStatus()->success)
        qWarning("the sign-in at the accounts peer failed");
    plugin->setControlsEnabled(true);
    plugin->recipient->setText(QStringLiteral("ann@example.com"));
    plugin->subject->setText(QStringLiteral("Holiday"));
    plugin->msg->setPlainText(QStringLiteral("Two lines\nof text"));
    // Item 1 attaches the file itself, so a test that does not choose a size can compare
    // attachments with the originals. Item 0 of the other menu means no Bcc.
    plugin->resizePopupMenu->setCurrentIndex(1);
    plugin->mBccButton->setCurrentIndex(0);
    return plugin;
}

QJsonObject ExportDriverTest::nextMessage() {
    // Messages are numbered from 1: with 4 seen, this waits until the peer holds 5 and then
    // fetches number 5.
    const int wanted = mMessagesSeen + 1;
    if (!QTest::qWaitFor([&] { return mSmtp->messageCount() >= wanted; }, 20000))
        return {};
    // Moved on only after the message has arrived, so a wait that timed out does not skip a
    // message.
    mMessagesSeen = wanted;
    return mSmtp->message(wanted);
}

QString ExportDriverTest::picture(const QString& name, int width, int height) {
    const QString path = mFiles->filePath(name);
    // Names may contain folders, such as cameraA/IMG_0001.JPG, and saving an image does not create
    // them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writePicture(path, width, height))
        qWarning() << "could not write" << path;
    return path;
}

void ExportDriverTest::addPicture(const QString& path, QSizeF size, uint32_t format,
                                  const QString& source) {
    // Size and format are what the host will claim about the file and are not checked against it.
    // Some tests depend on this, for example by reporting a height of 0 for a sound picture.
    mHost->pictures << ScriptedPicture{path, source, size, format};
}

void ExportDriverTest::addPictures(const QStringList& descriptions) {
    for (const QString& description : descriptions) {
        // "cameraD/IMG_0001.tif:500x900" gives the name before the colon, then 500 and 900 from
        // the rest. The numbers serve both as the real pixel size and as the size the host
        // reports.
        const QString name = description.section(QLatin1Char(':'), 0, 0);
        const QStringList size = description.section(QLatin1Char(':'), 1).split(QLatin1Char('x'));
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        // Lower case makes IMG_0001.JPG count like a .jpg. Any suffix other than png and tif is
        // reported as JPEG.
        const QString suffix = QFileInfo(name).suffix().toLower();
        const uint32_t format = suffix == QLatin1String("png")   ? kFormatPNG
                                : suffix == QLatin1String("tif") ? kFormatTIFF
                                                                 : kImageFormatJPEG;
        addPicture(picture(name, width, height), QSizeF(width, height), format);
    }
}

TessaroController* ExportDriverTest::loadWithSlowPictures(int count) {
    TessaroController* plugin = load();
    const QString first = picture(QStringLiteral("slow0.png"), 2400, 1800);
    addPicture(first, {2400, 1800}, kFormatPNG);
    for (int i = 1; i < count; ++i) {
        // The pictures are copies of one file, because painting and encoding 2400 x 1800 pixels
        // again each time would slow the set-up. Only the names have to differ.
        const QString copy = mFiles->filePath(QStringLiteral("slow%1.png").arg(i));
        QFile::copy(first, copy);
        addPicture(copy, {2400, 1800}, kFormatPNG);
    }
    // Item 2 limits the sides to 320 pixels, so each of these pictures must be decoded and scaled,
    // which takes the time these tests need.
    plugin->resizePopupMenu->setCurrentIndex(2);
    // The first value is the number of workers and the second the budget. With one worker the
    // pictures are prepared one after another, so some are still waiting when the first is ready.
    plugin->setPreparationLimits({1, quint64(1) << 30});
    return plugin;
}

void ExportDriverTest::noPicturesDoNothing() {
    TessaroController* plugin = load();
    plugin->startExport(QString());
    // With nothing selected the export must return before it touches the host's controls; even a
    // matching pair of disable and enable calls would fail here.
    QCOMPARE(mHost->controller.disableCount, 0);
    QCOMPARE(mHost->controller.enableCount, 0);
    QVERIFY(alertsOf(*mHost).isEmpty());
}

void ExportDriverTest::refusals_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("title"); // empty: no alert
    QTest::addColumn<QString>("message");

    const QString account =
        QStringLiteral("Please check your Gmail Account Information and Try Again.");
    const QString recipients = QStringLiteral("Please Check Recipient(s) and Try Again.");
    QTest::newRow("no account") << ""
                                << "secret" << true << "ann@example.com"
                                << "Input Error" << account;
    QTest::newRow("no password") << "tester"
                                 << "" << true << "ann@example.com"
                                 << "Input Error" << account;
    QTest::newRow("not signed in") << "tester"
                                   << "secret" << false << "ann@example.com"
                                   << ""
                                   << "";
    // Nothing but blanks is left between these commas. This has a title of its own and is not
    // reported as a number of invalid entries.
    QTest::newRow("no recipients") << "tester"
                                   << "secret" << true << " , , "
                                   << "No valid Recipients Were Specified." << recipients;
    QTest::newRow("one without @")
        << "tester"
        << "secret" << true << "joe"
        << "Oops! 1 of your Recipients appear(s) to be invalid." << recipients;
    QTest::newRow("two without @")
        << "tester"
        << "secret" << true << "joe,ann@example.com,\"Doe\" <doe>"
        << "Oops! 2 of your Recipients appear(s) to be invalid." << recipients;
    // Every address typed reaches the envelope, or the entry is counted.
    QTest::newRow("quoted name without brackets beside an address")
        << "tester"
        << "secret" << true << "ann@example.com, \"Doe, Jane\" jane@example.com"
        << "Oops! 1 of your Recipients appear(s) to be invalid." << recipients;
    QTest::newRow("parameter text, a line break, a blank in an address")
        << "tester"
        << "secret" << true
        << "<a@example.com> <NOTIFY=NEVER>,b@example.com\nRCPT TO:<e@example.com>,"
           "c@example.com;d @example.com,e@example.com"
        << "Oops! 3 of your Recipients appear(s) to be invalid." << recipients;
}

void ExportDriverTest::refusals() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, signedIn);
    QFETCH(QString, recipients);
    QFETCH(QString, title);
    QFETCH(QString, message);

    TessaroController* plugin = load();
    addPicture(picture(QStringLiteral("a.png"), 400, 300), {400, 300}, kFormatPNG);
    plugin->gmailaccount->setText(account);
    plugin->gmailpasswd->setText(password);
    // Disabled controls are how the test plays the state of not being signed in. That refusal
    // comes without an alert.
    plugin->setControlsEnabled(signedIn);
    plugin->recipient->setText(recipients);
    // Both choices differ from those set by load(), so finding 3 and 1 in the settings at the end
    // proves that this export stored them.
    plugin->resizePopupMenu->setCurrentIndex(3);
    plugin->mBccButton->setCurrentIndex(1);
    // Stale text, there to show that a refusal over recipients clears the status line.
    plugin->progressSheetText->setText(QStringLiteral("left over"));

    plugin->startExport(QString());
    // A refusal is decided before anything is prepared; whatever it queued runs now.
    QCoreApplication::processEvents();

    // The host's controls are taken once and given back once. A second enable call, or none, would
    // mean that a refusal path ends the export twice or not at all.
    QCOMPARE(mHost->controller.disableCount, 1);
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(mHost->controller.controlsEnabled);
    QVERIFY(!plugin->progressSheet->isVisible());
    QVERIFY(!plugin->mailer()); // nothing handed on
    const QList<Alert> alerts = alertsOf(*mHost);
    if (title.isEmpty()) {
        QVERIFY(alerts.isEmpty());
    } else {
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0].title, title);
        QCOMPARE(alerts[0].message, message);
        QCOMPARE(alerts[0].buttons, QStringList{"OK"});
    }
    if (message.startsWith(QLatin1String("Please Check Recipient")))
        QCOMPARE(plugin->progressSheetText->text(), QString());

    // A refused export still keeps the choices.
    QSettings domain(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("net.brindlecove.tessaro"));
    // Read through a separate QSettings object, so this checks the stored values and not the state
    // of the menus.
    QCOMPARE(domain.value(QStringLiteral("lastResizeOption")).toInt(), 3);
    QCOMPARE(domain.value(QStringLiteral("bcc")).toInt(), 1);
}

void ExportDriverTest::sizeChoices_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<uint32_t>("format");
    QTest::addColumn<bool>("fromSource");
    QTest::addColumn<QSize>("attached"); // empty: the file itself, unchanged

    // Both sides are below 320, so there is nothing to shrink and the file goes out as it is,
    // still a PNG.
    QTest::newRow("320: smaller on both sides, unchanged")
        << 2 << QSize(300, 200) << kFormatPNG << false << QSize();
    // A side equal to the limit no longer counts as smaller: the picture is written anew as JPEG
    // although its size stays 200 x 320.
    QTest::newRow("320: height reaches it")
        << 2 << QSize(200, 320) << kFormatPNG << false << QSize(200, 320);
    // The longer side becomes 320 and the other follows: 320 * 320 / 480 = 213.3, which gives 213.
    QTest::newRow("320: portrait")
        << 2 << QSize(320, 480) << kFormatPNG << false << QSize(213, 320);
    // The width is the longer side here: 1000 * 1600 / 2000 = 800.
    QTest::newRow("1600: landscape")
        << 6 << QSize(2000, 1000) << kFormatTIFF << false << QSize(1600, 800);
    // At its own size a picture reported as JPEG needs no conversion. The next row has the same
    // size but reports PNG, and so is converted.
    QTest::newRow("own size: JPEG unchanged")
        << 0 << QSize(3000, 2000) << kImageFormatJPEG << false << QSize();
    QTest::newRow("own size: PNG as JPEG")
        << 0 << QSize(3000, 2000) << kFormatPNG << false << QSize(3000, 2000);
    QTest::newRow("actual file") << 1 << QSize(3000, 2000) << kFormatPNG << false << QSize();
    QTest::newRow("current image") << 7 << QSize(3000, 2000) << kFormatPNG << false << QSize();
    QTest::newRow("source file, whatever its size")
        << 8 << QSize(3000, 2000) << kFormatPNG << true << QSize();
}

void ExportDriverTest::sizeChoices() {
    QFETCH(int, choice);
    QFETCH(QSize, size);
    QFETCH(uint32_t, format);
    QFETCH(bool, fromSource);
    QFETCH(QSize, attached);

    TessaroController* plugin = load();
    const QString image = picture(QStringLiteral("pictures/one.png"), size.width(), size.height());
    // Both files are called one.png, so the name cannot tell them apart. The source has only 10 x
    // 10 pixels, so its path and digest show which of the two was attached.
    const QString source = picture(QStringLiteral("originals/one.png"), 10, 10);
    addPicture(image, size, format, source);
    plugin->resizePopupMenu->setCurrentIndex(choice);
    plugin->startExport(QString());
    const QJsonObject message = nextMessage();
    QVERIFY(!message.isEmpty());

    // What was attached is the file the driver chose, and it arrived whole.
    const QStringList paths = plugin->imagePathsArray();
    QCOMPARE(paths.size(), 1);
    const auto attachments = attachmentsOf(message);
    QCOMPARE(attachments.size(), 1);
    // Name and digest are compared with the file the driver lists, which separates a wrong choice
    // of file from damage on the way to the peer.
    QCOMPARE(attachments[0].first, QFileInfo(paths[0]).fileName());
    QCOMPARE(attachments[0].second, fileSha256(paths[0]));
    if (attached.isEmpty()) {
        QCOMPARE(paths[0], fromSource ? source : image);
    } else {
        QVERIFY(paths[0] != image);
        // A converted picture keeps its base name but gets the suffix .jpg, and the content is
        // checked to be JPEG as well.
        QCOMPARE(QFileInfo(paths[0]).fileName(), QStringLiteral("one.jpg"));
        QCOMPARE(QImageReader(paths[0]).format(), QByteArray("jpeg"));
        QCOMPARE(pixelSizeOf(paths[0]), attached);
    }
}

void ExportDriverTest::recordAndFlags_data() {
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("bccItem");
    // The flags only say what this row expects: "-debug" stands for a trace in the log, "-bcc" for
    // a message without a Cc header.
    QTest::addColumn<QStringList>("flags");
    QTest::newRow("none") << false << 0 << QStringList{};
    QTest::newRow("Bcc") << false << 1 << QStringList{"-bcc"};
    QTest::newRow("Shift") << true << 0 << QStringList{"-debug"};
    QTest::newRow("Shift and Bcc") << true << 1 << QStringList{"-debug", "-bcc"};
}

void ExportDriverTest::recordAndFlags() {
    QFETCH(bool, shift);
    QFETCH(int, bccItem);
    QFETCH(QStringList, flags);

    TessaroController* plugin = load();
    const QString first = picture(QStringLiteral("one.png"), 400, 300);
    const QString second = picture(QStringLiteral("two.png"), 300, 400);
    addPicture(first, {400, 300}, kFormatPNG);
    addPicture(second, {300, 400}, kFormatPNG);
    // The blank in front, the line break at the end and the repeated address must all disappear,
    // while the comma inside the quotes must not split the name. Two recipients remain.
    plugin->recipient->setText(
        QStringLiteral(" ann@example.com,\"Doe, Jo\" <jo@example.com>,ann@example.com\n"));
    plugin->mBccButton->setCurrentIndex(bccItem);

    StderrCapture log;
    // Set only around startExport, so the Shift state must be taken during that call and
    // remembered for the send, which happens later.
    qApp->setProperty("tessaroShiftHeld", shift);
    plugin->startExport(QString());
    qApp->setProperty("tessaroShiftHeld", QVariant());
    const QJsonObject message = nextMessage();
    // Capturing ends only after the message has arrived, because the mailer writes its trace while
    // sending.
    const QString logged = log.text();
    QVERIFY(!message.isEmpty());

    // Sender, login and password, recipients, subject, body and pictures, as the peer saw them.
    QCOMPARE(message["mail_from"].toString(), plugin->fullUserString());
    QJsonObject login;
    // One connection leaves several entries, of which only some carry "auth"; with more than one,
    // the last is kept.
    for (const QJsonObject& entry : mSmtp->connection(message["conn"].toInt())) {
        if (entry.contains(QStringLiteral("auth")))
            login = entry["auth"].toObject();
    }
    QCOMPARE(login["user"].toString(), QStringLiteral("tester@example.com"));
    QCOMPARE(login["password"].toString(), QStringLiteral("secret"));
    QCOMPARE(plugin->recipientsArray(),
             (QStringList{"ann@example.com", "\"Doe, Jo\" <jo@example.com>"}));
    QStringList envelope;
    for (const QJsonValue& to : message["rcpt_tos"].toArray())
        envelope << to.toString();
    // The envelope holds bare addresses, while recipientsArray keeps the display name.
    QCOMPARE(envelope, (QStringList{"ann@example.com", "jo@example.com"}));
    const QJsonObject analysis = message["analysis"].toObject();
    // Only the first recipient is in To. Further ones go to Cc, or into no header at all with
    // "-bcc".
    QCOMPARE(headerValues(analysis, QStringLiteral("To")), QStringList{"ann@example.com"});
    // "-bcc" keeps the second recipient out of every header.
    QCOMPARE(headerValues(analysis, QStringLiteral("Cc")),
             flags.contains("-bcc") ? QStringList() : QStringList{"\"Doe, Jo\" <jo@example.com>"});
    QCOMPARE(headerValues(analysis, QStringLiteral("Subject")), QStringList{"Holiday"});
    QString text = analysis["parts"][0]["text"].toString();
    // Mail text has CRLF line ends, so they are turned back before comparing with the text typed
    // in load().
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(text.trimmed(), QStringLiteral("Two lines\nof text"));
    QCOMPARE(plugin->imagePathsArray(), (QStringList{first, second}));
    QCOMPARE(attachmentsOf(message),
             (QList<QPair<QString, QString>>{{"one.png", fileSha256(first)},
                                             {"two.png", fileSha256(second)}}));
    // "-debug": the mailer's trace goes to the log.
    QCOMPARE(logged.contains(QLatin1String("Msg Data Length:")), flags.contains("-debug"));
}

void ExportDriverTest::shiftKeyOfTheClick() {
    // The modifier state that the window system reported last: Shift is down during the click.
    TessaroController* plugin = load();
    addPicture(picture(QStringLiteral("one.png"), 40, 30), {40, 30}, kFormatPNG);
    // The key goes to the QWindow and not to a widget, because only this way does Qt update the
    // modifier state that QGuiApplication reports.
    QWindow* window = mHost->window->windowHandle();
    QVERIFY(window);
    QTest::keyPress(window, Qt::Key_Shift, Qt::ShiftModifier);
    QVERIFY(QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    StderrCapture log;
    plugin->startExport(QString());
    // Released before the message is awaited: the export has to note the key when it starts. It
    // also keeps Shift from staying down for later tests.
    QTest::keyRelease(window, Qt::Key_Shift);
    QVERIFY(!nextMessage().isEmpty());
    QVERIFY(log.text().contains(QLatin1String("Msg Data Length:")));
}

// Follows one export through three states: pictures in preparation with Cancel on offer, the
// hand-on with Cancel gone, and the send, which begins only once the event loop has turned again.
void ExportDriverTest::handOffIsQueuedUnderTheProgressSheet() {
    TessaroController* plugin = load();
    for (int i = 0; i < 3; ++i)
        addPicture(picture(QStringLiteral("p%1.png").arg(i), 800, 600), {800, 600}, kFormatPNG);
    plugin->resizePopupMenu->setCurrentIndex(2);

    QSignalSpy started(plugin->progressSheet, &ProgressSheet::preparationStarted);
    QSignalSpy finished(plugin->progressSheet, &ProgressSheet::preparationFinished);
    plugin->startExport(QString());
    // startExport has returned with the pictures still being prepared, Cancel at hand.
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first().toInt(), 3);
    QVERIFY(plugin->isPreparingPictures());
    QVERIFY(plugin->progressSheet->isVisible());
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Processing Files"));
    QVERIFY(!plugin->progressSheetProgressBar->isIndeterminate());
    // The bar counts pictures, so its maximum is 3 and it reads 3.0 when the last one is ready.
    QCOMPARE(plugin->progressSheetProgressBar->maxValue(), 3.0);
    QVERIFY(plugin->progressSheetCancelButton->isVisible());
    QVERIFY(plugin->progressSheetCancelButton->isEnabled());
    QCOMPARE(mHost->controller.enableCount, 0);
    QVERIFY(!mHost->controller.controlsEnabled);

    // Handed on: the send has not begun yet, and nothing is left to cancel until it does.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    // A mailer at this point would mean that the send began directly from the signal and not from
    // the queue.
    QVERIFY(!plugin->mailer());
    QVERIFY(plugin->progressSheet->isVisible());
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Processing 3 of 3"));
    QCOMPARE(plugin->progressSheetProgressBar->doubleValue(), 3.0);
    QVERIFY(!plugin->progressSheetCancelButton->isVisible());
    // The controls stay with the export through the hand-on; giving them back here would let a
    // second export start before the send.
    QCOMPARE(mHost->controller.enableCount, 0);
    QCOMPARE(plugin->imagePathsArray().size(), 3);
    // This check lets the event loop run, which is what allows the queued send to begin.
    QTRY_VERIFY(plugin->mailer());

    const QJsonObject message = nextMessage();
    QVERIFY(!message.isEmpty());
    QCOMPARE(attachmentsOf(message).size(), 3);
}

void ExportDriverTest::attachmentLimit_data() {
    QTest::addColumn<qint64>("lastFileSize");
    QTest::addColumn<bool>("sent");
    // 12 MiB + 8 MiB is the limit exactly.
    QTest::newRow("exactly 20,971,520 bytes") << qint64(8 * 1048576) << true;
    // One byte over 20,971,520 is refused, although the alert, rounded to two decimals, still says
    // 20.00 MB.
    QTest::newRow("one byte more") << qint64(8 * 1048576 + 1) << false;
}

void ExportDriverTest::attachmentLimit() {
    QFETCH(qint64, lastFileSize);
    QFETCH(bool, sent);

    TessaroController* plugin = load();
    const QString big = mFiles->filePath(QStringLiteral("big.raw"));
    const QString last = mFiles->filePath(QStringLiteral("last.raw"));
    QVERIFY(writeSparseFile(big, 12 * 1048576));
    QVERIFY(writeSparseFile(last, lastFileSize));
    addPicture(big, {4000, 3000}, kFormatTIFF);
    addPicture(last, {4000, 3000}, kFormatTIFF);
    // With item 1 the files are attached as they are, so it does not matter that they contain only
    // zeros.
    plugin->resizePopupMenu->setCurrentIndex(1);
    qputenv("TESSARO_SMTP_PORT", "9"); // a send is started, not needed: 27 MB go nowhere

    QString informative;
    // The answer comes from a timer because an alert run with exec() does not return until it is
    // closed, so code placed after the export could not click it.
    AlertAnswerer answerer([&](QMessageBox* box) {
        informative = box->informativeText();
        box->buttons().first()->click();
    });
    QCOMPARE(exportAndWait(plugin), sent);

    if (sent) {
        // At exactly the limit there must be no question at all, and both files go on in the order
        // of the selection.
        QCOMPARE(answerer.answered(), 0);
        QTRY_VERIFY(plugin->mailer());
        QCOMPARE(plugin->imagePathsArray(), (QStringList{big, last}));
        return;
    }
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(informative, QStringLiteral("Total File Size for Selected Items: 20.00 MB"));
    QVERIFY(!plugin->mailer());
    QVERIFY(!plugin->progressSheet->isVisible());
    QCOMPARE(plugin->progressSheetText->text(), QString());
    // The refusal comes after preparation, so the sheet must be hidden, its text cleared and the
    // controls given back, once each.
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(mHost->controller.controlsEnabled);
}

void ExportDriverTest::failedPictureAbandons_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("logLine");
    // "%1" in the log line stands for the path of the bad picture. The line for aspect 0 names no
    // path and is compared as it is.
    QTest::newRow("truncated picture") << "truncated" << 2 << "Could not load image '%1'";
    QTest::newRow("aspect 0 from the host") << "aspect0" << 2 << "Could not render image";
    QTest::newRow("missing file, unchanged")
        << "missing" << 1 << "Could not find picture file '%1'";
}

void ExportDriverTest::failedPictureAbandons() {
    QFETCH(QString, kind);
    QFETCH(int, choice);
    QFETCH(QString, logLine);

    TessaroController* plugin = load();
    // Sound pictures stand before and after the bad one, which shows that a single failure ends
    // the whole export and the rest is not sent without it.
    addPicture(picture(QStringLiteral("good.png"), 400, 300), {400, 300}, kFormatPNG);
    QString bad = mFiles->filePath(QStringLiteral("bad.png"));
    if (kind == QLatin1String("truncated")) {
        const QString whole = picture(QStringLiteral("whole.png"), 400, 300);
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Half of the file keeps a valid PNG beginning, so the failure shows only when the pixels
        // are decoded.
        out.write(in.read(in.size() / 2));
        addPicture(bad, {400, 300}, kFormatPNG);
    } else if (kind == QLatin1String("aspect0")) {
        bad = picture(QStringLiteral("bad.png"), 400, 300);
        // The file itself is sound here; only the reported size is not.
        addPicture(bad, {400, 0}, kFormatPNG); // the host reports height 0, so aspect 0
    } else {
        // The path was never written, so the host names a file that does not exist.
        addPicture(bad, {400, 300}, kFormatPNG);
    }
    addPicture(picture(QStringLiteral("after.png"), 400, 300), {400, 300}, kFormatPNG);
    plugin->resizePopupMenu->setCurrentIndex(choice);

    StderrCapture log;
    QVERIFY(!exportAndWait(plugin));
    const QString logged = log.text();

    QVERIFY2(logged.contains(logLine.contains(QLatin1String("%1")) ? logLine.arg(bad) : logLine),
             qPrintable(logged));
    QVERIFY(!plugin->mailer());
    QVERIFY(!plugin->progressSheet->isVisible());
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(mHost->controller.controlsEnabled);
    QVERIFY(!plugin->imagePathsArray().contains(bad));
    const QList<Alert> alerts = alertsOf(*mHost);
    QCOMPARE(alerts.size(), 1);
    // Whatever the cause, the user sees one alert with the same title, and its message contains
    // the path of the picture.
    QCOMPARE(alerts[0].title, QStringLiteral("A Picture Could Not Be Attached."));
    QVERIFY2(alerts[0].message.contains(bad), qPrintable(alerts[0].message));
    QCOMPARE(alerts[0].buttons, QStringList{"OK"});
}

// A picture named with markup: the alert's message line shows the name as written.
void ExportDriverTest::alertShowsMarkupAsWritten() {
    TessaroController* plugin = load();
    // The name holds tags and an entity, so a label that takes it for rich text would show
    // something other than what is written here.
    const QString bad = mFiles->filePath(QStringLiteral("<b>bold</b> &amp; <i>x</i>.png"));
    addPicture(bad, {400, 300}, kFormatPNG); // missing: the alert names it
    plugin->resizePopupMenu->setCurrentIndex(1);
    QVERIFY(!exportAndWait(plugin));
    const QList<QMessageBox*> boxes = mHost->visibleAlerts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first()->informativeText().contains(bad));
    int shown = 0;
    for (const QLabel* label : boxes.first()->findChildren<QLabel*>()) {
        if (!label->text().contains(bad))
            continue;
        ++shown;
        // A QLabel left to detect the format itself could read these tags as markup; plain text
        // must be set explicitly.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    // Exactly one label has to contain the path. With none, the loop above would have checked
    // nothing.
    QCOMPARE(shown, 1);
}

void ExportDriverTest::sameFileNamesStayApart() {
    TessaroController* plugin = load();
    // Two folders with the same file name, as from two cameras. The sides are swapped so that each
    // result can be traced to its source.
    const QString a = picture(QStringLiteral("cameraA/IMG_0001.JPG"), 800, 600);
    const QString b = picture(QStringLiteral("cameraB/IMG_0001.JPG"), 600, 800);
    addPicture(a, {800, 600}, kImageFormatJPEG);
    addPicture(b, {600, 800}, kImageFormatJPEG);
    plugin->resizePopupMenu->setCurrentIndex(2);
    plugin->startExport(QString());
    const QJsonObject message = nextMessage();
    QVERIFY(!message.isEmpty());

    const QStringList paths = plugin->imagePathsArray();
    QCOMPARE(paths.size(), 2);
    QCOMPARE(attachmentsOf(message),
             (QList<QPair<QString, QString>>{{"IMG_0001.jpg", fileSha256(paths[0])},
                                             {"IMG_0001.jpg", fileSha256(paths[1])}}));
    // The files lie at different paths although both are called IMG_0001.jpg, so the second has
    // not overwritten the first.
    QVERIFY(paths[0] != paths[1]);
    QCOMPARE(QFileInfo(paths[0]).fileName(), QStringLiteral("IMG_0001.jpg"));
    QCOMPARE(QFileInfo(paths[1]).fileName(), QStringLiteral("IMG_0001.jpg"));
    // 800 x 600 becomes 320 x 240 and 600 x 800 becomes 240 x 320, which also proves that the
    // order was kept.
    QCOMPARE(pixelSizeOf(paths[0]), QSize(320, 240));
    QCOMPARE(pixelSizeOf(paths[1]), QSize(240, 320));
}

void ExportDriverTest::nextExportRemovesPreviousFiles() {
    TessaroController* plugin = load();
    addPicture(picture(QStringLiteral("one.png"), 800, 600), {800, 600}, kFormatPNG);
    plugin->resizePopupMenu->setCurrentIndex(2);
    plugin->startExport(QString());
    QVERIFY(!nextMessage().isEmpty());
    const QString firstFile = plugin->imagePathsArray().value(0);
    // The resized file must outlive the send. It is removed by the next export or by unloading, as
    // the steps below show.
    QVERIFY(QFile::exists(firstFile));

    // A refused export drops the previous attachments too: nothing refers to them any more.
    plugin->recipient->setText(QStringLiteral("joe"));
    plugin->startExport(QString());
    // The refusal is complete when startExport returns, so the file must be gone without any
    // waiting.
    QVERIFY(!QFile::exists(firstFile));
    closeAlerts(*mHost);

    plugin->recipient->setText(QStringLiteral("ann@example.com"));
    plugin->startExport(QString());
    QVERIFY(!nextMessage().isEmpty());
    QCOMPARE(plugin->imagePathsArray().size(), 1);
    const QString secondFile = plugin->imagePathsArray().value(0);
    QVERIFY(QFile::exists(secondFile));

    // Unloading the plug-in takes its files along.
    mHost->plugin.reset();
    QVERIFY(!QFile::exists(secondFile));
}

void ExportDriverTest::parallelMatchesOneWorker_data() {
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<quint64>("budget"); // of the parallel run
    const quint64 gib = quint64(1) << 30;
    QTest::newRow("one picture") << QStringList{"a.png:800x600"} << gib;
    QTest::newRow("same-stem names")
        << QStringList{"cameraA/IMG_0001.JPG:800x600", "cameraB/IMG_0001.JPG:600x800",
                       "cameraC/IMG_0001.png:640x480", "cameraD/IMG_0001.tif:500x900"}
        << gib;
    // The reported formats differ, but each of these pictures has a side of at least 320, so each
    // is converted.
    QTest::newRow("mixed formats")
        << QStringList{"a.jpg:900x600", "b.png:600x900", "c.tif:1000x1000", "d.jpg:700x500",
                       "e.png:1200x400"}
        << gib;
    // The small pictures stay below 320 on both sides and keep their own paths, so both kinds must
    // come out in the order of the selection.
    QTest::newRow("unchanged between resized")
        << QStringList{"big1.png:800x600",   "small1.png:300x200", "big2.jpg:600x800",
                       "small2.jpg:200x100", "big3.tif:1200x900",  "small3.tif:100x100"}
        << gib;
    // Every picture is over this budget, so each runs alone.
    QTest::newRow("one at a time by the budget")
        << QStringList{"a.png:800x600", "b.jpg:900x700", "c.tif:640x640"} << quint64(1);
}

// Exports the same selection twice, with one worker as the reference and then with up to eight,
// and expects the same order, file names and bytes. The order in which workers finish must not
// show in the result.
void ExportDriverTest::parallelMatchesOneWorker() {
    QFETCH(QStringList, pictures);
    QFETCH(quint64, budget);

    addPictures(pictures);
    // A copy, because the host that holds the list is replaced for each run.
    const QVector<ScriptedPicture> selection = mHost->pictures;
    const PicturePreparation::Limits runs[] = {{1, quint64(1) << 30}, {8, budget}};
    QList<QStringList> paths;
    QList<QList<QByteArray>> contents;
    for (const PicturePreparation::Limits& limits : runs) {
        mHost = std::make_unique<ScriptedHost>();
        mHost->pictures = selection;
        TessaroController* plugin = load();
        plugin->resizePopupMenu->setCurrentIndex(2); // 320
        plugin->setPreparationLimits(limits);
        QVERIFY(exportAndWait(plugin));
        paths << plugin->imagePathsArray();
        // The bytes are read now, because the next run replaces the host and unloading its plug-in
        // removes the resized files.
        QList<QByteArray> bytes;
        for (const QString& path : plugin->imagePathsArray())
            bytes << contentsOf(path);
        contents << bytes;
    }

    QCOMPARE(paths[1].size(), selection.size());
    QCOMPARE(paths[0].size(), selection.size());
    for (qsizetype i = 0; i < selection.size(); ++i) {
        const QString& source = selection[i].imagePath;
        // An unchanged picture is listed under its own path, and then the parallel run must list
        // the same path too.
        if (paths[0][i] == source) {
            QCOMPARE(paths[1][i], source); // attached unchanged
        } else {
            // Each export writes into a session folder of its own; the file names match.
            QVERIFY2(paths[1][i] != source, qPrintable(paths[1][i]));
            QCOMPARE(QFileInfo(paths[1][i]).fileName(), QFileInfo(paths[0][i]).fileName());
        }
        // An unreadable file gives empty bytes, and two of those would pass as equal in the next
        // check.
        QVERIFY(!contents[0][i].isEmpty());
        QVERIFY2(contents[1][i] == contents[0][i], qPrintable(QString::number(i)));
    }
}

void ExportDriverTest::eventLoopTurnsWhilePreparing() {
    TessaroController* plugin = loadWithSlowPictures(5);
    QSignalSpy started(plugin->progressSheet, &ProgressSheet::preparationStarted);
    QSignalSpy prepared(plugin->progressSheet, &ProgressSheet::picturePrepared);
    QSignalSpy finished(plugin->progressSheet, &ProgressSheet::preparationFinished);
    EventCounter paints(QEvent::Paint);
    mHost->window->installEventFilter(&paints);

    plugin->startExport(QString());
    QVERIFY(plugin->isPreparingPictures());
    bool firedWhilePreparing = false;
    // Runs at the next turn of the event loop and notes whether preparation was still going on. If
    // startExport blocked until the end, the flag would stay false.
    QTimer::singleShot(0, this, [&] { firedWhilePreparing = plugin->isPreparingPictures(); });
    // Asks for a repaint, which can reach the counter only if the window's events are handled
    // while the pictures are prepared.
    mHost->window->update();

    QVERIFY(prepared.wait(60000));
    QVERIFY(firedWhilePreparing);
    QVERIFY(paints.count > 0);
    // The signal carries the number of pictures ready and the total.
    QCOMPARE(prepared.first(), (QVariantList{1, 5}));
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Processing 1 of 5"));
    QCOMPARE(plugin->progressSheetProgressBar->doubleValue(), 1.0);

    // One worker: the next picture runs now. Nothing starts a second export meanwhile.
    QVERIFY(plugin->isPreparingPictures());
    plugin->startExport(QString());
    // The second call must have no effect: no new preparation, and no second disable call that the
    // single enable at the end would not balance.
    QCOMPARE(started.size(), 1);
    QCOMPARE(mHost->controller.disableCount, 1);
    QVERIFY(!mHost->controller.controlsEnabled);

    QVERIFY(finished.wait(60000));
    QCOMPARE(prepared.size(), 5);
    // The count rises to the total in spite of the second startExport in the middle.
    QCOMPARE(prepared.last(), (QVariantList{5, 5}));
    QCOMPARE(plugin->imagePathsArray().size(), 5);
}

void ExportDriverTest::cancelWhilePreparing() {
    TessaroController* plugin = loadWithSlowPictures(6);
    QSignalSpy prepared(plugin->progressSheet, &ProgressSheet::picturePrepared);
    QSignalSpy finished(plugin->progressSheet, &ProgressSheet::preparationFinished);
    plugin->startExport(QString());
    QVERIFY(prepared.wait(60000));
    // Makes sure there is a resized file to clean up; otherwise the check for an empty folder
    // further down would prove nothing.
    QVERIFY(!resizerFiles(mTemporary.path()).isEmpty());

    QVERIFY(plugin->progressSheetCancelButton->isVisible());
    QVERIFY(plugin->progressSheetCancelButton->isEnabled());
    plugin->progressSheetCancelButton->click();
    // The click only asks for the end. The worker may still be busy with a picture, so the sheet
    // says so until preparationFinished arrives.
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Cancelling..."));
    QVERIFY(!plugin->progressSheetCancelButton->isVisible());

    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    // The export stopped early, since six prepared pictures would mean that Cancel had no effect.
    QVERIFY(prepared.size() < 6);
    QVERIFY(!plugin->progressSheet->isVisible());
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(mHost->controller.controlsEnabled);
    // Cancelling the preparation ends this export only and does not count as a cancel at the
    // host's controller.
    QCOMPARE(mHost->controller.cancelCount, 0);
    QVERIFY(alertsOf(*mHost).isEmpty());
    QCOMPARE(resizerFiles(mTemporary.path()), QStringList());
    QVERIFY(plugin->imagePathsArray().isEmpty());
    QVERIFY(!plugin->isPreparingPictures());
    // Retried, because a worker thread may need a moment to end after the signal has been sent.
    QTRY_COMPARE(pictureThreads(), 0);
    QCoreApplication::processEvents(); // a queued hand-on would run now
    QVERIFY(!plugin->mailer());        // nothing sent

    // The controls are back for a new export.
    plugin->setPreparationLimits(PicturePreparation::defaultLimits());
    // A complete second export shows that the cancelled one left no state behind that blocks or
    // shortens the next.
    QVERIFY(exportAndWait(plugin));
    QCOMPARE(plugin->imagePathsArray().size(), 6);
}

void ExportDriverTest::unloadWhilePreparing() {
    // The host closing its dialog, or quitting, deletes the plug-in in the middle.
    TessaroController* plugin = loadWithSlowPictures(6);
    QSignalSpy prepared(plugin->progressSheet, &ProgressSheet::picturePrepared);
    plugin->startExport(QString());
    QVERIFY(prepared.wait(60000));
    // The plug-in must still be at work here, or the reset below would test an ordinary unload.
    QVERIFY(plugin->isPreparingPictures());

    mHost->plugin.reset();
    // Checked without waiting, unlike after Cancel: unloading must not return while a worker is
    // alive, because that worker could use objects that are already gone.
    QCOMPARE(pictureThreads(), 0);
    QCOMPARE(resizerFiles(mTemporary.path()), QStringList());
    QCoreApplication::processEvents(); // results still on their way reach nothing
    QCOMPARE(resizerFiles(mTemporary.path()), QStringList());
}

void ExportDriverTest::firstFailureInOrderAbandons_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("seventhToo");
    QTest::addColumn<QString>("message"); // %1: the third picture's path
    const QString unreadable =
        QStringLiteral("Tessaro could not prepare \"%1\". Please Check the Picture and Try Again.");
    const QString pipe = QStringLiteral(
        "\"%1\" is a named pipe, not a picture file. Please Check the Picture and Try Again.");
    QTest::newRow("truncated") << "truncated" << false << unreadable;
    // Two pictures fail here, and the expected message is still the one for the third. The failure
    // that comes first in the selection is reported, not the one that happens first.
    QTest::newRow("truncated, the seventh too") << "truncated" << true << unreadable;
    QTest::newRow("named pipe") << "fifo" << false << pipe;
    QTest::newRow("link to a named pipe") << "link" << false << pipe;
    QTest::newRow("folder") << "folder" << false
                            << QStringLiteral("\"%1\" is a folder, not a picture file. Please "
                                              "Check the Picture and Try Again.");
}

// Ten pictures are prepared, of which the third, and in one row the seventh as well, cannot be
// used. The export must send nothing, leave no files behind and show one alert about the third.
void ExportDriverTest::firstFailureInOrderAbandons() {
    QFETCH(QString, kind);
    QFETCH(bool, seventhToo);
    QFETCH(QString, message);

    TessaroController* plugin = load();
    const QString whole = picture(QStringLiteral("whole.png"), 800, 600);
    auto truncatedCopy = [&](const QString& path) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(contentsOf(whole).left(QFileInfo(whole).size() / 2));
    };
    QString third;
    for (int i = 0; i < 10; ++i) {
        QString path = mFiles->filePath(QStringLiteral("p%1.png").arg(i));
        if (i == 2 && kind == QLatin1String("fifo")) {
            // Opening a named pipe for reading normally blocks until someone writes to it, and
            // nobody does here. An export that simply opened it would hang, so its kind must be
            // found out first.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (i == 2 && kind == QLatin1String("link")) {
            const QString fifo = mFiles->filePath(QStringLiteral("pipe"));
            QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            // The link has the name of a picture, so only following it reveals the pipe.
            QVERIFY(QFile::link(fifo, path));
        } else if (i == 2 && kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (i == 2 || (i == 6 && seventhToo)) {
            truncatedCopy(path);
        } else {
            QVERIFY(QFile::copy(whole, path));
        }
        if (i == 2)
            third = path;
        // The same size and format are reported for the unusable entries too, so nothing the host
        // says gives them away.
        addPicture(path, {800, 600}, kFormatPNG);
    }
    plugin->resizePopupMenu->setCurrentIndex(2);

    QVERIFY(!exportAndWait(plugin));
    const QList<Alert> alerts = alertsOf(*mHost);
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].title, QStringLiteral("A Picture Could Not Be Attached."));
    QCOMPARE(alerts[0].message, message.arg(third));
    QVERIFY(!plugin->progressSheet->isVisible());
    QCOMPARE(mHost->controller.enableCount, 1);
    QVERIFY(plugin->imagePathsArray().isEmpty());
    // Pictures that were already resized, before or after the bad one in the selection, must be
    // removed as well.
    QCOMPARE(resizerFiles(mTemporary.path()), QStringList());
    QCoreApplication::processEvents(); // a queued hand-on would run now
    QVERIFY(!plugin->mailer());
}

void ExportDriverTest::prepProgressSheet() {
    TessaroController* plugin = load();
    // Each property is first set to the opposite of what is expected, so the checks below cannot
    // pass by default.
    plugin->progressSheetProgressBar->setIndeterminate(false);
    plugin->progressSheetProgressBar->stopAnimation();
    plugin->progressSheetCancelButton->show();
    plugin->progressSheetCancelButton->setEnabled(true);
    // A child widget counts as visible only while its window is shown; without this the check that
    // Cancel is hidden would prove nothing.
    plugin->showProgressSheet();

    plugin->prepProgressSheetWithText(QStringLiteral("Authenticating"));
    QVERIFY(plugin->progressSheetProgressBar->isIndeterminate());
    QVERIFY(plugin->progressSheetProgressBar->isAnimating());
    QVERIFY(!plugin->progressSheetCancelButton->isVisible());
    QVERIFY(!plugin->progressSheetCancelButton->isEnabled());
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Authenticating"));
}

void ExportDriverTest::showProgressSheetOnce() {
    TessaroController* plugin = load();
    // Counts Show events, since isVisible() alone would not reveal a sheet that was shown twice.
    EventCounter counter(QEvent::Show);
    plugin->progressSheet->installEventFilter(&counter);
    plugin->showProgressSheet();
    plugin->showProgressSheet();
    QVERIFY(plugin->progressSheet->isVisible());
    // The sheet blocks only the host's window and belongs to it, so other windows stay usable.
    QCOMPARE(plugin->progressSheet->windowModality(), Qt::WindowModal);
    QCOMPARE(plugin->progressSheet->parentWidget()->window(), mHost->window.get());
    QCOMPARE(counter.count, 1);
}

void ExportDriverTest::updateProgressSheet() {
    TessaroController* plugin = load();
    ProgressIndicator* bar = plugin->progressSheetProgressBar;
    bar->setIndeterminate(true);
    bar->setMaxValue(10);
    bar->setDoubleValue(1);
    // The increment is added to the present value, 1 + 3 = 4, and the bar leaves its indeterminate
    // state with the same call.
    plugin->updateProgressSheetWithIncrement(3);
    QVERIFY(!bar->isIndeterminate());
    QCOMPARE(bar->doubleValue(), 4.0);
    plugin->updateProgressSheetWithIncrement(0.5);
    QCOMPARE(bar->doubleValue(), 4.5);
    // An increment of 0 is allowed and leaves the value as it is.
    plugin->updateProgressSheetWithIncrement(0);
    QCOMPARE(bar->doubleValue(), 4.5);
}

void ExportDriverTest::hideProgressSheetResetsText() {
    TessaroController* plugin = load();
    // Also when the sheet is not on screen: only the status line changes.
    QFont small = plugin->progressSheetText->font();
    // The smaller font and the text stand for what an earlier step may have left on the status
    // line; hiding must undo both.
    small.setPointSizeF(small.pointSizeF() * 0.7);
    plugin->progressSheetText->setFont(small);
    plugin->progressSheetText->setText(QStringLiteral("Sending Message (Size: 1.00 MB)"));
    plugin->hideProgressSheet();
    QVERIFY(!plugin->progressSheet->isVisible());
    QCOMPARE(plugin->progressSheetText->text(), QString());
    QCOMPARE(plugin->progressSheetText->font(), QFont());

    // The same call again, now with the sheet on screen, where it has to be taken down as well.
    plugin->showProgressSheet();
    plugin->hideProgressSheet();
    QVERIFY(!plugin->progressSheet->isVisible());
}

void ExportDriverTest::cancelProgressSheet() {
    TessaroController* plugin = load();
    plugin->showProgressSheet();
    plugin->progressSheetCancelButton->show();
    // click() does nothing on a disabled button, so it has to be enabled for the slot to run.
    plugin->progressSheetCancelButton->setEnabled(true);
    plugin->progressSheetCancelButton->click();
    QCOMPARE(plugin->progressSheetText->text(), QStringLiteral("Cancelling..."));
    QVERIFY(!plugin->progressSheetCancelButton->isVisible());
    // No export is running here; the reaction of the sheet to the button alone is checked. The bar
    // turns indeterminate because the time until the end is unknown.
    QVERIFY(plugin->progressSheetProgressBar->isIndeterminate());
}

// Creates the QApplication that the widgets need and runs the tests in the order of their
// declaration.
QTEST_MAIN(ExportDriverTest)
#include "tst_ExportDriver.moc"
