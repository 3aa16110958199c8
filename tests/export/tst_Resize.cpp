// The resizer against files on disk, judged by exiftool and ImageMagick: sizes, metadata,
// names, the private folder, bad input and clean-up.

#include "ExportTestSupport.h"

#include <BC_Framework/BC_Framework.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace exporttest;

namespace {

// Points the temporary folder (TMPDIR) at a fresh folder while it lives.
class TemporaryRoot {
public:
    // Both members are set up before the body runs, so the old value is saved before it is
    // replaced. Code that asks for the temporary folder afterwards gets the new one.
    TemporaryRoot() : mOld(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(mDir.path())); }
    // The body runs before mDir is destroyed, so TMPDIR is put back while the folder still exists.
    // An empty old value counts as unset.
    ~TemporaryRoot() {
        if (mOld.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", mOld);
    }
    QString path() const { return mDir.path(); }
    // Where the core is expected to put its base folder, for user id 1000 tessaro-1000. This only
    // builds the path and creates nothing, so tests can place something there first.
    QString privateFolder() const {
        return QDir(mDir.path()).filePath(QStringLiteral("tessaro-%1").arg(geteuid()));
    }

private:
    QByteArray mOld;
    QTemporaryDir mDir;
};

// lstat looks at a symbolic link itself and not at its target. The mask drops the file type and
// keeps the permission bits; if the path is missing the zeroed struct gives 0, which no check for
// 0700 accepts.
mode_t modeOf(const QString& path) {
    struct stat status {};
    lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

uid_t ownerOf(const QString& path) {
    struct stat status {};
    lstat(QFile::encodeName(path).constData(), &status);
    return status.st_uid;
}

} // namespace

// Exports fixtures through BC_PluginCore::resizeSaveAndReturnPath and examines the written files
// with outside tools. Each test makes its TemporaryRoot before its core: the core then finds the
// fresh folder, and, being destroyed first, cleans up while that folder still exists.
class ResizeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void outputSize_data();
    void outputSize();
    void metadataKeptButIso();
    void colourProfileOfTiffKept();
    void sourceWithoutMetadata();
    void fileNames_data();
    void fileNames();
    void sameStemDoesNotOverwrite();
    void privateFolder();
    void unsafeFolderRefused_data();
    void unsafeFolderRefused();
    void openFolderOfOursTightened();
    void badInput_data();
    void badInput();
    void previousFilesRemoved();

private:
    // Written once in initTestCase and read by the tests. It lies outside the temporary roots, so
    // no clean-up by a core touches it.
    QTemporaryDir mFixtures;
    QString mTagged; // 600 x 400 JPEG, EXIF with ISO, XMP, IPTC, Display P3 profile
    QString mPlain;  // 600 x 400 PNG, no metadata
    QString mTiff;   // 600 x 400 TIFF with the Display P3 profile
    QString mTall;   // 1 x 20000 PNG
};

void ResizeTest::initTestCase() {
    QVERIFY(mFixtures.isValid());
    mTagged = mFixtures.filePath(QStringLiteral("tagged.jpg"));
    mPlain = mFixtures.filePath(QStringLiteral("plain.png"));
    mTiff = mFixtures.filePath(QStringLiteral("profiled.tif"));
    mTall = mFixtures.filePath(QStringLiteral("tall.png"));
    QVERIFY(writeTaggedJpeg(mTagged, 600, 400));
    QVERIFY(writePicture(mPlain, 600, 400));
    // The PNG carries no profile, so sRGB is named as its input profile for the conversion to
    // Display P3. The result is the one fixture whose profile sits in a TIFF.
    QCOMPARE(runTool(QStringLiteral("vips"),
                     {QStringLiteral("icc_transform"), mPlain, mTiff, QStringLiteral("p3"),
                      QStringLiteral("--input-profile"), QStringLiteral("srgb")})
                 .exitCode,
             0);
    QVERIFY(writePicture(mTall, 1, 20000));
    // The source must have an ISO value, or its absence after resizing would prove nothing.
    QCOMPARE(exifTags(mTagged).value(QStringLiteral("ExifIFD:ISO")).toInt(), 400);
}

void ResizeTest::outputSize_data() {
    QTest::addColumn<float>("aspect");
    QTest::addColumn<float>("maxSize");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("square") << 1.0f << 300.0f << 300 << 300;
    // 1024 / 1.5 = 682.67, which gives 683; cutting off the fraction would give 682.
    QTest::newRow("1.5 at 1024 rounds 682.67 up") << 1.5f << 1024.0f << 1024 << 683;
    // Below an aspect of 1 the height is the longer side: it takes the 800, and the width is 800 x
    // 0.75 = 600.
    QTest::newRow("0.75 at 800") << 0.75f << 800.0f << 600 << 800;
    // 320 / 1.5 = 213.33, the case that rounds down.
    QTest::newRow("1.5 at 320") << 1.5f << 320.0f << 320 << 213;
    // The file is 600 x 400, yet the aspect passed in decides: 320 / 2 = 160.
    QTest::newRow("aspect as given, not the file's") << 2.0f << 320.0f << 320 << 160;
    QTest::newRow("own size") << 1.5f << 600.0f << 600 << 400;
}

// maxSize becomes the longer side, and the shorter one follows from the aspect, rounded to whole
// pixels. The sizes are read back from the written file, and the type must be JPEG.
void ResizeTest::outputSize() {
    QFETCH(float, aspect);
    QFETCH(float, maxSize);
    QFETCH(int, width);
    QFETCH(int, height);
    TemporaryRoot root;
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(mTagged, aspect, maxSize);
    QVERIFY(out);
    const QJsonObject tags = exifTags(*out);
    QCOMPARE(tags.value(QStringLiteral("File:ImageWidth")).toInt(), width);
    QCOMPARE(tags.value(QStringLiteral("File:ImageHeight")).toInt(), height);
    QCOMPARE(tags.value(QStringLiteral("File:FileType")).toString(), QStringLiteral("JPEG"));
}

void ResizeTest::metadataKeptButIso() {
    TemporaryRoot root;
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(mTagged, 1.5f, 300.0f);
    QVERIFY(out);
    const QJsonObject before = exifTags(mTagged);
    const QJsonObject after = exifTags(*out);

    // These describe the picture's own size and have to change; they are checked for 300 and 200
    // further down.
    const QStringList changed{"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"};
    // The groups that have to survive. Tags outside them, such as those in the File group,
    // describe the file itself and differ by nature.
    const QStringList kept{
        "IFD0:", "ExifIFD:", "GPS:", "IPTC:", "XMP-dc:", "ICC_Profile:", "ICC-header:"};
    int compared = 0;
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("ExifIFD:ISO") || changed.contains(key))
            continue;
        if (!std::any_of(kept.begin(), kept.end(),
                         [&](const QString& g) { return key.startsWith(g); }))
            continue;
        // Presence is tested first so that a lost tag is reported by name, and not as a mismatch
        // with an undefined value.
        QVERIFY2(after.contains(key), qPrintable(QStringLiteral("lost tag ") + key));
        QCOMPARE(after.value(key), it.value());
        ++compared;
    }
    // Guards against a loop that skipped nearly everything, for instance because the group names
    // did not match.
    QVERIFY(compared > 20);
    // ISO may also stand in other groups, so the ending of the key is tested and not just
    // ExifIFD:ISO.
    for (auto it = after.begin(); it != after.end(); ++it)
        QVERIFY2(!it.key().endsWith(QLatin1String(":ISO")), qPrintable(it.key()));
    QCOMPARE(after.value(QStringLiteral("ExifIFD:ExifImageWidth")).toInt(), 300);
    QCOMPARE(after.value(QStringLiteral("ExifIFD:ExifImageHeight")).toInt(), 200);
    // The orientation tag is carried over as it is. Height and width above are 300 x 200, so the
    // pixels were not turned as well, which would rotate the picture twice in a viewer.
    QCOMPARE(after.value(QStringLiteral("IFD0:Orientation")).toInt(), 6);
    QCOMPARE(after.value(QStringLiteral("ICC_Profile:ProfileDescription")).toString(),
             before.value(QStringLiteral("ICC_Profile:ProfileDescription")).toString());
    QCOMPARE(jpegQuality(*out), 90);
}

void ResizeTest::colourProfileOfTiffKept() {
    TemporaryRoot root;
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(mTiff, 1.5f, 240.0f);
    QVERIFY(out);
    const QJsonObject before = exifTags(mTiff);
    const QJsonObject after = exifTags(*out);
    // If the source had no profile ID, both lookups below would give an undefined value and
    // compare as equal.
    QVERIFY(before.contains(QStringLiteral("ICC-header:ProfileID")));
    QCOMPARE(after.value(QStringLiteral("ICC-header:ProfileID")),
             before.value(QStringLiteral("ICC-header:ProfileID")));
    QCOMPARE(after.value(QStringLiteral("File:ImageWidth")).toInt(), 240);
    QCOMPARE(after.value(QStringLiteral("File:ImageHeight")).toInt(), 160);
}

// The counterpart to the metadata test: resizing must not invent a colour profile or an ISO value
// for a source that has none, and still has to write at quality 90.
void ResizeTest::sourceWithoutMetadata() {
    TemporaryRoot root;
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(mPlain, 1.5f, 300.0f);
    QVERIFY(out);
    const QJsonObject after = exifTags(*out);
    QCOMPARE(after.value(QStringLiteral("File:ImageWidth")).toInt(), 300);
    for (auto it = after.begin(); it != after.end(); ++it) {
        QVERIFY2(!it.key().startsWith(QLatin1String("ICC")), qPrintable(it.key()));
        QVERIFY2(!it.key().endsWith(QLatin1String(":ISO")), qPrintable(it.key()));
    }
    QCOMPARE(jpegQuality(*out), 90);
}

// The last extension is replaced by .jpg whatever its case, so a.b.png keeps its inner dot and
// becomes a.b.jpg. A name without an extension gets one added.
void ResizeTest::fileNames_data() {
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("outputName");
    QTest::newRow("TIF") << "IMG_0042.TIF"
                         << "IMG_0042.jpg";
    QTest::newRow("no extension") << "picture"
                                  << "picture.jpg";
    QTest::newRow("jpeg") << "x.jpeg"
                          << "x.jpg";
    QTest::newRow("JPG") << "y.JPG"
                         << "y.jpg";
    QTest::newRow("tiff") << "z.tiff"
                          << "z.jpg";
    QTest::newRow("several dots") << "a.b.png"
                                  << "a.b.jpg";
    QTest::newRow("blanks and accents")
        << QString::fromUtf8("Été à la mer.png") << QString::fromUtf8("Été à la mer.jpg");
}

void ResizeTest::fileNames() {
    QFETCH(QString, sourceName);
    QFETCH(QString, outputName);
    TemporaryRoot root;
    // The source lies in a folder of its own, apart from the temporary root the core writes to.
    QTemporaryDir sources;
    const QString source = QDir(sources.path()).filePath(sourceName);
    QVERIFY(QFile::copy(mPlain, source)); // the loader goes by content, not by name
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(source, 1.5f, 150.0f);
    QVERIFY(out);
    QCOMPARE(QFileInfo(*out).fileName(), outputName);
    QVERIFY(QFileInfo(*out).isAbsolute());
}

// Three sources from two folders that would all be called IMG_0001.jpg. They must keep that name,
// since the recipient sees it, and so have to end up in different folders.
void ResizeTest::sameStemDoesNotOverwrite() {
    TemporaryRoot root;
    QTemporaryDir sources;
    QDir(sources.path()).mkpath(QStringLiteral("cameraA"));
    QDir(sources.path()).mkpath(QStringLiteral("cameraB"));
    const QString a = sources.filePath(QStringLiteral("cameraA/IMG_0001.JPG"));
    const QString b = sources.filePath(QStringLiteral("cameraB/IMG_0001.JPG"));
    const QString c = sources.filePath(QStringLiteral("cameraA/IMG_0001.png"));
    QVERIFY(writePicture(a, 600, 400));
    QVERIFY(writePicture(b, 400, 600));
    QVERIFY(writePicture(c, 500, 500));

    BC_PluginCore core;
    const std::optional<QString> outA = core.resizeSaveAndReturnPath(a, 1.5f, 300.0f);
    // The pictures are given widths that tell them apart: 300 for the first, 300 x 400 / 600 = 200
    // for this one and 100 for the third. An overwritten file would show the wrong width.
    const std::optional<QString> outB = core.resizeSaveAndReturnPath(b, 400.0f / 600.0f, 300.0f);
    const std::optional<QString> outC = core.resizeSaveAndReturnPath(c, 1.0f, 100.0f);
    QVERIFY(outA && outB && outC);
    // A set drops equal paths, so a size of 3 means three different files.
    QCOMPARE(QSet<QString>({*outA, *outB, *outC}).size(), 3);
    for (const QString& out : {*outA, *outB, *outC})
        QCOMPARE(QFileInfo(out).fileName(), QStringLiteral("IMG_0001.jpg"));
    // Each file still holds its own picture.
    QCOMPARE(exifTags(*outA).value(QStringLiteral("File:ImageWidth")).toInt(), 300);
    QCOMPARE(exifTags(*outB).value(QStringLiteral("File:ImageWidth")).toInt(), 200);
    QCOMPARE(exifTags(*outC).value(QStringLiteral("File:ImageWidth")).toInt(), 100);
}

void ResizeTest::privateFolder() {
    TemporaryRoot root;
    BC_PluginCore core;
    const std::optional<QString> out = core.resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f);
    QVERIFY(out);
    // Walks up from the file: its own folder, the folder of this core's session, and the base
    // folder shared by the user's sessions.
    const QString pictureFolder = QFileInfo(*out).absolutePath();
    const QString session = QFileInfo(pictureFolder).absolutePath();
    const QString base = QFileInfo(session).absolutePath();
    QCOMPARE(base, root.privateFolder());
    // Owner and mode are checked at every level, because one folder open to others would expose
    // the names or contents below it.
    for (const QString& folder : {base, session, pictureFolder}) {
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(ownerOf(folder), geteuid());
    }
    // Only the finished file: no side file of the atomic write is left.
    QCOMPARE(QDir(pictureFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"plain.jpg"});
}

void ResizeTest::unsafeFolderRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to another folder") << "link";
    QTest::newRow("a plain file") << "file";
    QTest::newRow("owned by another user") << "foreign";
}

// Puts something unsuitable at the path of the base folder before the core needs it. The export
// has to fail with the write message instead of using or replacing what is there.
void ResizeTest::unsafeFolderRefused() {
    QFETCH(QString, kind);
    TemporaryRoot root;
    QTemporaryDir elsewhere;
    const QString base = root.privateFolder();
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), base));
    } else if (kind == QLatin1String("file")) {
        QFile file(base);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // Changing a folder's owner takes root's rights, so without them this row is skipped.
        if (geteuid() != 0)
            QSKIP("only root can make a folder that belongs to someone else");
        QVERIFY(QDir().mkdir(base));
        QCOMPARE(chown(QFile::encodeName(base).constData(), 65534, 65534), 0);
        // The wide mode alone is no reason to refuse: a folder of our own with the same mode is
        // tightened and used. What remains is the foreign owner.
        chmod(QFile::encodeName(base).constData(), 0777);
    }

    StderrCapture log;
    BC_PluginCore core;
    QVERIFY(!core.resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f));
    QVERIFY(log.text().contains(QStringLiteral("Could not complete file write '%1'").arg(mPlain)));
    // Nothing may have been written through the symbolic link.
    QCOMPARE(filesBelow(elsewhere.path()), QStringList{});
    // The other user's folder must be left as it was found, without files and without a change of
    // owner.
    if (kind == QLatin1String("foreign")) {
        QCOMPARE(filesBelow(base), QStringList{});
        QCOMPARE(ownerOf(base), uid_t(65534));
    }
}

void ResizeTest::openFolderOfOursTightened() {
    TemporaryRoot root;
    const QString base = root.privateFolder();
    QVERIFY(QDir().mkdir(base));
    // Set explicitly because the mode that mkdir gives depends on the process's umask.
    chmod(QFile::encodeName(base).constData(), 0777);
    BC_PluginCore core;
    QVERIFY(core.resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f));
    QCOMPARE(modeOf(base), mode_t(0700));
}

// The expected log line tells at which stage a row fails: loading for files that are no readable
// picture, rendering for impossible sizes, writing for an output that cannot be stored.
void ResizeTest::badInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<float>("aspect");
    QTest::addColumn<float>("maxSize");
    QTest::addColumn<QString>("logLine"); // %1: the source path
    const float nan = std::nanf("");
    const QString load = QStringLiteral("Could not load image '%1'");
    const QString render = QStringLiteral("Could not render image");
    const QString write = QStringLiteral("Could not complete file write '%1'");
    QTest::newRow("truncated JPEG") << "truncated" << 1.5f << 300.0f << load;
    QTest::newRow("damaged header") << "damaged" << 1.5f << 300.0f << load;
    QTest::newRow("not a picture") << "text" << 1.5f << 300.0f << load;
    QTest::newRow("zero bytes") << "empty" << 1.5f << 300.0f << load;
    QTest::newRow("missing file") << "missing" << 1.5f << 300.0f << load;
    QTest::newRow("a folder") << "folder" << 1.5f << 300.0f << load;
    QTest::newRow("aspect 0") << "good" << 0.0f << 300.0f << render;
    QTest::newRow("aspect negative") << "good" << -1.5f << 300.0f << render;
    // NaN gives false in every ordered comparison, so a test such as aspect <= 0 lets it through;
    // it needs a row of its own.
    QTest::newRow("aspect NaN") << "good" << nan << 300.0f << render;
    QTest::newRow("size NaN") << "good" << 1.5f << nan << render;
    // 640 / 20000 = 0.032 pixels of width, which rounds to 0, and a picture without width cannot
    // be rendered.
    QTest::newRow("1 x 20000 at 640") << "tall" << 1.0f / 20000.0f << 640.0f << render;
    QTest::newRow("unwritable temporary folder") << "unwritable" << 1.5f << 300.0f << write;
    QTest::newRow("output name too long") << "longname" << 1.5f << 300.0f << write;
}

void ResizeTest::badInput() {
    QFETCH(QString, kind);
    QFETCH(float, aspect);
    QFETCH(float, maxSize);
    QFETCH(QString, logLine);

    TemporaryRoot root;
    QTemporaryDir sources;
    QString source = sources.filePath(QStringLiteral("bad.jpg"));
    // Does not create the file yet. The kind "missing" has no branch below, so for it the path
    // stays empty.
    QFile file(source);
    if (kind == QLatin1String("truncated") || kind == QLatin1String("damaged")) {
        QFile tagged(mTagged);
        QVERIFY(tagged.open(QIODevice::ReadOnly));
        QByteArray bytes = tagged.readAll();
        if (kind == QLatin1String("truncated")) {
            bytes.truncate(bytes.size() / 2);
        } else {
            // A frame header that claims a picture of 0 x 0 pixels.
            const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
            QVERIFY(frame > 0);
            // After the marker (2 bytes), the segment length (2) and the sample precision (1) come
            // height and width with 2 bytes each, hence offset 5 and 4 zero bytes.
            bytes.replace(frame + 5, 4, QByteArray(4, '\0'));
        }
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
    } else if (kind == QLatin1String("text")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Dear recipient, this is no picture.\n");
        file.close();
    } else if (kind == QLatin1String("empty")) {
        // Opening for writing creates the file, and closing it at once leaves it with zero bytes.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(source));
    } else if (kind == QLatin1String("good") || kind == QLatin1String("unwritable")) {
        source = mPlain;
    } else if (kind == QLatin1String("tall")) {
        source = mTall;
    } else if (kind == QLatin1String("longname")) {
        // 253 letters and ".p" make 255 bytes, the longest name common file systems allow. With
        // ".jpg" the output name would need 257, so the source can exist and its result cannot.
        source = sources.filePath(QString(253, QLatin1Char('n')) + QStringLiteral(".p"));
        QVERIFY(QFile::copy(mPlain, source));
    }
    QByteArray savedTmp;
    if (kind == QLatin1String("unwritable")) {
        // A temporary folder that is a plain file: nothing can be made in it, root or not.
        const QString blocker = QDir(root.path()).filePath(QStringLiteral("blocker"));
        // The blocker lies inside the root, but its name has no "tessaro-" in it, so the check for
        // leftovers passes over it.
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        // This is the value TemporaryRoot has set. It is put back after the export, and the root's
        // destructor later restores the one from before the test.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(blocker));
    }

    StderrCapture log;
    std::optional<QString> out;
    {
        BC_PluginCore core;
        // The result is kept outside the block so that it can be checked once the core is gone.
        out = core.resizeSaveAndReturnPath(source, aspect, maxSize);
        // Nothing is left behind, not even while the core still lives.
        QCOMPARE(filesBelow(root.path()).filter(QStringLiteral("tessaro-")), QStringList{});
    }
    if (!savedTmp.isEmpty())
        qputenv("TMPDIR", savedTmp);
    const QString logged = log.text();
    QVERIFY(!out);
    // Just the load and write messages have a place for the path. Calling arg() on the render
    // message, which has none, would make Qt print a warning.
    QVERIFY2(logged.contains(logLine.contains(QLatin1String("%1")) ? logLine.arg(source) : logLine),
             qPrintable(logged));
}

void ResizeTest::previousFilesRemoved() {
    TemporaryRoot root;
    // Held by pointer so that the test can destroy it midway, while the second core lives on to
    // the end.
    auto first = std::make_unique<BC_PluginCore>();
    BC_PluginCore second; // another running copy of the plug-in
    const std::optional<QString> a1 = first->resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f);
    const std::optional<QString> a2 = first->resizeSaveAndReturnPath(mTagged, 1.5f, 150.0f);
    const std::optional<QString> b1 = second.resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f);
    QVERIFY(a1 && a2 && b1);
    // All three lie below the same base folder, so the two cores share it and clean-up has to tell
    // their files apart.
    QCOMPARE(filesBelow(root.privateFolder()).size(), 3);

    // Removes the files of this core alone. The core stays usable, as the export after it shows.
    first->removeExportedFiles();
    QVERIFY(!QFile::exists(*a1) && !QFile::exists(*a2));
    QVERIFY(QFile::exists(*b1));

    // The next export writes again; destruction takes its files along.
    const std::optional<QString> a3 = first->resizeSaveAndReturnPath(mPlain, 1.5f, 150.0f);
    QVERIFY(a3 && QFile::exists(*a3));
    first.reset();
    QVERIFY(!QFile::exists(*a3));
    // Just the second core's file is left, compared by its path relative to the base folder.
    // Destroying the first core must not take the shared base folder along.
    QCOMPARE(filesBelow(root.privateFolder()),
             QStringList{QDir(root.privateFolder()).relativeFilePath(*b1)});
}

QTEST_MAIN(ResizeTest)
#include "tst_Resize.moc"
