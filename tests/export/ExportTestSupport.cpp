/*
 * Gives export tests their input pictures and ways to see what an export did. Pictures are painted
 * with Qt, and writeTaggedJpeg passes one through two outside programs started by runTool, whose
 * exit code 0 counts as success. StderrCapture swaps the process-wide standard error for a
 * temporary file until text() or the destructor puts it back. AlertAnswerer polls from a timer, so
 * it works only while an event loop turns.
 */
#include "ExportTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace exporttest {

// A program that does not start within 10 s or finish within 120 s leaves the default result, exit
// code -1 and no output. A crash also gives -1, so comparing with 0 covers these cases.
ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    return result;
}

bool writePicture(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(200, 40, 30));
    gradient.setColorAt(1, QColor(20, 90, 220));
    painter.fillRect(image.rect(), gradient);
    // Pen and spacing follow the width but have lower bounds: 400 pixels give a pen of 4 and a
    // line every 33, while a width of 10 still steps by 4, so the loop always advances.
    painter.setPen(QPen(Qt::white, qMax(1, width / 100)));
    for (int x = 0; x < width; x += qMax(4, width / 12))
        painter.drawLine(x, 0, width - x, height);
    painter.end();
    return image.save(path);
}

bool writeTaggedJpeg(const QString& path, int width, int height) {
    const QString plain = path + QStringLiteral(".plain.png");
    if (!writePicture(plain, width, height))
        return false;
    const bool encoded =
        runTool(QStringLiteral("vips"),
                {QStringLiteral("icc_transform"), plain, path + QStringLiteral("[Q=92]"),
                 QStringLiteral("p3"), QStringLiteral("--input-profile"), QStringLiteral("srgb")})
            .exitCode == 0;
    // The PNG is only input for the conversion, so it goes before the result is looked at and
    // stays behind in neither case.
    QFile::remove(plain);
    if (!encoded)
        return false;
    return runTool(QStringLiteral("exiftool"),
                   {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                    QStringLiteral("-Make=TessaroCam"), QStringLiteral("-Model=T-1"),
                    QStringLiteral("-ISO=400"), QStringLiteral("-ExposureTime=1/125"),
                    QStringLiteral("-FNumber=5.6"),
                    QStringLiteral("-DateTimeOriginal=2023:05:06 07:08:09"),
                    QStringLiteral("-Orientation#=6"), QStringLiteral("-Artist=Jo Tester"),
                    QStringLiteral("-GPSLatitude=48.1"), QStringLiteral("-GPSLatitudeRef=N"),
                    QStringLiteral("-XMP-dc:Title=Harbour"), QStringLiteral("-IPTC:Keywords=boats"),
                    path})
               .exitCode == 0;
}

int jpegQuality(const QString& path) {
    const ToolResult result = runTool(QStringLiteral("/usr/bin/identify"),
                                      {QStringLiteral("-format"), QStringLiteral("%Q"), path});
    return result.exitCode == 0 ? result.output.trimmed().toInt() : -1;
}

StderrCapture::StderrCapture() {
    // Text buffered earlier belongs to the old standard error and must leave before the descriptor
    // is swapped.
    std::fflush(stderr);
    char name[] = "/tmp/tessaro-stderr-XXXXXX";
    mFile = mkstemp(name);
    // The open descriptor keeps the file alive without its name, so nothing is left in /tmp even
    // after a crash.
    unlink(name);
    mSaved = dup(STDERR_FILENO);
    dup2(mFile, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    // Puts standard error back when a failed check leaves the test early; after an earlier text()
    // this does nothing.
    text();
}

QString StderrCapture::text() {
    if (mDone)
        return mText;
    mDone = true;
    std::fflush(stderr);
    dup2(mSaved, STDERR_FILENO);
    close(mSaved);
    QFile file;
    // The descriptor shares its offset with the writes made through standard error, so it stands
    // at the end and must be rewound before reading.
    lseek(mFile, 0, SEEK_SET);
    file.open(mFile, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    mText = QString::fromUtf8(file.readAll());
    // Shown again, so a failing test still tells what was logged.
    std::fputs(qPrintable(mText), stderr);
    return mText;
}

struct AlertAnswerer::Impl {
    QTimer timer;
    QList<QPointer<QMessageBox>> seen;
};

AlertAnswerer::AlertAnswerer(std::function<void(QMessageBox*)> answer) : d(new Impl) {
    QObject::connect(&d->timer, &QTimer::timeout, [this, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || d->seen.contains(box))
                continue;
            // Noted before answering, so a box still visible at the next tick is not answered
            // twice. The QPointer turns null when its box is deleted, so a new box at the same
            // address counts as new.
            d->seen << box;
            ++mAnswered;
            answer(box);
            return;
        }
    });
    d->timer.start(10);
}

AlertAnswerer::~AlertAnswerer() {
    // The timer goes with Impl, so its lambda cannot run with a dangling this.
    delete d;
}

QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

int threadsNamed(const QByteArray& name) {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Linux ends the name in comm with a line break, hence the trimming. A thread that ends
        // between listing and opening is simply not counted.
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

} // namespace exporttest
