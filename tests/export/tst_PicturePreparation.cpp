// The picture pool on its own, with the real resizer and no servers, so that it also runs under
// ThreadSanitizer (whose runtime cannot follow the test peers' processes being started).

#include "ExportTestSupport.h"
#include "PicturePreparation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace exporttest;

namespace {

// Gives an empty array when the file cannot be opened, which differs from the 32-byte digest of a
// file that was read, even an empty one.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// What an attachment list amounts to, apart from the private folders it lies in.
struct Attachments {
    // Runs parallel to contents: entry i of both lists describes the same path.
    QStringList names;
    QList<QByteArray> contents;
    quint64 total = 0;
};

// Reduces a finished preparation to what two runs can share. The folder is cut from each path
// because two cores write to different private folders, and the bytes are compared as digests.
Attachments attachmentsOf(const PicturePreparation& preparation) {
    Attachments out;
    for (const QString& path : preparation.paths()) {
        out.names << QFileInfo(path).fileName();
        out.contents << sha256Of(path);
    }
    out.total = preparation.totalBytes();
    return out;
}

} // namespace

// Runs the same pictures through pools of different sizes and expects the same result. The tests
// build their jobs with jobsFor; the first two wait for the end with runToTheEnd, while the cancel
// test drives start and cancel itself. QTest calls initTestCase first and feeds each test from its
// _data function where there is one.
class PicturePreparationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void parallelMatchesOneWorker_data();
    void parallelMatchesOneWorker();
    void firstFailureInSelectionOrder_data();
    void firstFailureInSelectionOrder();
    void cancelStopsEveryPicture();

private:
    // Pictures given as "folder/name.ext:WxH" (resized to 320) or "…:WxH=" (attached as they
    // are), written on the spot.
    std::vector<PictureJob> jobsFor(const QStringList& descriptions);
    // Runs the preparation to its end on the event loop.
    static bool runToTheEnd(PicturePreparation& preparation);

    QTemporaryDir mTemporary; // where the resizer writes
    // The source pictures. The folder lives as long as the test object, so a file written for one
    // test is still there for the next.
    QTemporaryDir mFiles;
};

void PicturePreparationTest::initTestCase() {
    QVERIFY(mTemporary.isValid() && mFiles.isValid());
    // Must happen before the first BC_PluginCore is made, so that the resizer's output lands in a
    // folder that is removed with the test object.
    qputenv("TMPDIR", QFile::encodeName(mTemporary.path()));
}

// Turns "u/b.png:300x200=" into the path u/b.png under mFiles, aspect 1.5, largest side 0 (attach
// as it is) and size 300 x 200; without the equals sign the largest side would be 320. The folder
// is created in either case, the file just when it is needed.
std::vector<PictureJob> PicturePreparationTest::jobsFor(const QStringList& descriptions) {
    std::vector<PictureJob> jobs;
    for (const QString& description : descriptions) {
        const QStringList parts = description.split(QLatin1Char(':'));
        const bool unchanged = parts.value(1).endsWith(QLatin1Char('='));
        // parts.value(1) returns a copy, so cutting the equals sign here leaves parts as it was. A
        // missing number reads as 0.
        const QStringList size = parts.value(1).remove(QLatin1Char('=')).split(QLatin1Char('x'));
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        const QString path = mFiles.filePath(parts.value(0));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A size of 0x0 writes nothing and leaves the path free for the test to fill or leave
        // missing. A file that already exists is kept, so a path used again with another size
        // would still hold the first picture.
        if (width > 0 && !QFileInfo::exists(path) && !writePicture(path, width, height))
            qWarning("could not write %s", qPrintable(path));
        // Keeps 0x0 from dividing by zero; such a job gets aspect 1.
        const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
        jobs.push_back(
            {BC_ResizeRequest{path, aspect, unchanged ? 0.0f : 320.0f}, QSizeF(width, height)});
    }
    return jobs;
}

bool PicturePreparationTest::runToTheEnd(PicturePreparation& preparation) {
    // The spy is connected before start(), because finished may be emitted while start() is still
    // running. wait() notices just the signals that come after it is called, hence the isEmpty()
    // check in front of it. After 120 seconds without the signal the result is false.
    QSignalSpy finished(&preparation, &PicturePreparation::finished);
    preparation.start();
    return (!finished.isEmpty() || finished.wait(120000)) &&
           preparation.outcome() != PicturePreparation::Outcome::Running;
}

void PicturePreparationTest::parallelMatchesOneWorker_data() {
    QTest::addColumn<QStringList>("pictures");
    QTest::newRow("one picture") << QStringList{"one/a.png:900x600"};
    // Sources that share the stem "same" and differ in folder or extension, so results told apart
    // by name alone would collide.
    QTest::newRow("one name in two folders")
        << QStringList{"x/same.png:800x600", "y/same.png:640x480", "z/same.jpg:700x500"};
    QTest::newRow("mixed formats") << QStringList{"m/a.png:1200x800", "m/b.jpg:600x900",
                                                  "m/c.tiff:500x500", "m/d.png:2000x300"};
    // The unchanged pictures need no resizing and may be ready before their neighbours, which must
    // not move them forward in the list.
    QTest::newRow("unchanged ones between resized ones")
        << QStringList{"u/a.png:900x600",  "u/b.png:300x200=", "u/c.jpg:800x800",
                       "u/d.jpg:200x100=", "u/e.png:1000x700", "u/f.png:640x480"};
}

void PicturePreparationTest::parallelMatchesOneWorker() {
    QFETCH(QStringList, pictures);
    const std::vector<PictureJob> jobs = jobsFor(pictures);

    // Each run has its own core, so neither can pick up files that the other wrote. The jobs are
    // built once and passed to both, which makes the two selections identical.
    BC_PluginCore alone;
    // The reference run. With a single worker the pictures cannot overtake one another; the second
    // run differs from it just in having 8 workers.
    PicturePreparation oneWorker(&alone, jobs, {1, quint64(1) << 30});
    QVERIFY(runToTheEnd(oneWorker));
    BC_PluginCore together;
    PicturePreparation manyWorkers(&together, jobs, {8, quint64(1) << 30});
    QVERIFY(runToTheEnd(manyWorkers));

    QCOMPARE(oneWorker.outcome(), PicturePreparation::Outcome::Prepared);
    QCOMPARE(manyWorkers.outcome(), PicturePreparation::Outcome::Prepared);
    const Attachments one = attachmentsOf(oneWorker);
    const Attachments many = attachmentsOf(manyWorkers);
    QCOMPARE(many.names, one.names);
    QCOMPARE(many.contents, one.contents);
    QCOMPARE(many.total, one.total);
    // Has to hold before the loop, which indexes paths() with the positions of pictures.
    QCOMPARE(int(one.names.size()), pictures.size());
    // In selection order, and a picture attached as it is stays the very file.
    for (int i = 0; i < pictures.size(); ++i) {
        // A largest side of exactly 0 is the mark jobsFor sets for an unchanged picture. Resized
        // ones are compared by base name, since folder and extension may differ from the source's.
        const QString source = jobs[size_t(i)].resize.path;
        if (jobs[size_t(i)].resize.maxSize == 0.0f)
            QCOMPARE(manyWorkers.paths().at(i), source);
        else
            QCOMPARE(QFileInfo(manyWorkers.paths().at(i)).completeBaseName(),
                     QFileInfo(source).completeBaseName());
    }
}

void PicturePreparationTest::firstFailureInSelectionOrder_data() {
    QTest::addColumn<QString>("broken");   // how the third of ten pictures is broken
    QTest::addColumn<QString>("kindSaid"); // what the failure says it is instead
    // A missing file is not some other kind of thing, so notAPicture is expected to stay empty.
    QTest::newRow("missing") << QStringLiteral("missing") << QString();
    QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral("named pipe");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("folder");
}

void PicturePreparationTest::firstFailureInSelectionOrder() {
    QFETCH(QString, broken);
    QFETCH(QString, kindSaid);
    QStringList pictures;
    // Ten sources with widths 800, 810 and so on up to 890. The kind is part of the folder name,
    // so the rows do not share files.
    for (int i = 0; i < 10; ++i)
        pictures << QStringLiteral("f-%1/p%2.png:%3x600").arg(broken).arg(i).arg(800 + 10 * i);
    const QString third = mFiles.filePath(QStringLiteral("f-%1/third.png").arg(broken));
    // 0x0 makes jobsFor create the folder but no picture, so the path stays free.
    pictures[2] = QStringLiteral("f-%1/third.png:0x0").arg(broken);
    // Comes before the pipe or folder is made, because mkfifo needs the parent folder that jobsFor
    // creates.
    std::vector<PictureJob> jobs = jobsFor(pictures);
    if (broken == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(third).constData(), 0600), 0);
    else if (broken == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(third));

    BC_PluginCore core;
    PicturePreparation preparation(&core, std::move(jobs), {4, quint64(1) << 30});
    QVERIFY(runToTheEnd(preparation)); // a named pipe is never opened, so nothing waits
    QCOMPARE(preparation.outcome(), PicturePreparation::Outcome::Failed);
    // The index counts from 0 in the order of the selection, so the third picture is 2, however
    // many later ones the four workers had finished by then.
    QCOMPARE(preparation.failure().index, 2);
    QCOMPARE(preparation.failure().path, third);
    QCOMPARE(preparation.failure().notAPicture, kindSaid);
}

void PicturePreparationTest::cancelStopsEveryPicture() {
    QStringList pictures;
    // Twelve large pictures, 3000 x 2400 and up, for two workers, so that much of the work is
    // still open when the first one is done.
    for (int i = 0; i < 12; ++i)
        pictures << QStringLiteral("c/p%1.png:%2x2400").arg(i).arg(3000 + i);
    BC_PluginCore core;
    // Held by pointer so that it can be destroyed before the thread count is checked. The core is
    // declared first and therefore outlives it.
    auto preparation = std::make_unique<PicturePreparation>(
        &core, jobsFor(pictures), PicturePreparation::Limits{2, quint64(1) << 30});
    QSignalSpy finished(preparation.get(), &PicturePreparation::finished);
    QSignalSpy progress(preparation.get(), &PicturePreparation::pictureFinished);
    preparation->start();
    // Waits for one finished picture, so that the cancel meets a pool at work and not one that has
    // yet to begin.
    QVERIFY(progress.wait(120000));
    preparation->cancel();
    // cancel() may report the end at once or later from the event loop; both are accepted.
    QVERIFY(!finished.isEmpty() || finished.wait(60000));
    QCOMPARE(preparation->outcome(), PicturePreparation::Outcome::Cancelled);
    // Fewer than twelve finished pictures show that the cancel cut the work short.
    QVERIFY(preparation->finishedCount() < int(pictures.size()));
    preparation.reset();
    // The pool has joined its threads; the system lists them until they are reaped.
    QTRY_COMPARE(threadsNamed(kWorkerThreadName), 0);
}

QTEST_MAIN(PicturePreparationTest)
#include "tst_PicturePreparation.moc"
