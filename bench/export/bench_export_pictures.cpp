// Picture benchmark of the export road.
//
// Speed: our resizer, vipsthumbnail and ImageMagick's convert -resize on the same generated
// 24-megapixel pictures (JPEG with EXIF and a colour profile; TIFF), to the same longer side and
// quality, each tool over all files in one run. Goals: ours / vipsthumbnail <= 1.05 and
// ImageMagick / ours >= 2 on JPEG sources.
//
// Memory: peak resident memory of a whole export (the real controller in an offscreen window,
// a scripted host) of 40 pictures against an export of one. Goal: ratio <= 1.25.
//
//   bench_export_pictures [--count N] [--rounds R] [--keep FOLDER]
//
// The pictures are made in a temporary folder at the start and removed at the end; with
// --keep they are made in (or, when already there, taken from) FOLDER and stay.

// libvips pulls in GLib headers, whose member names clash with Qt's keyword macros.
#include <vips/vips8>

#include "support/ScriptedHost.h"

#include "TessaroController.h"

#include <BC_Framework/BC_Framework.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000; // 24 megapixels
constexpr float kAspect = float(kWidth) / float(kHeight);
constexpr int kLongerSide = 1600; // the largest size choice
constexpr int kQuality = 90;
constexpr int kExportSizeChoice = 5; // 1024 pixels: 40 pictures stay under the attachment limit

// Something like a photograph: smooth structure at several scales, sensor noise, colour.
void generatePictures(const QString& folder, int count, QStringList& jpegs, QStringList& tiffs) {
    using vips::VImage;
    auto stemOf = [&](int i) {
        return QDir(folder).filePath(QStringLiteral("DSC_%1").arg(i, 4, 10, QLatin1Char('0')));
    };
    // A kept folder from an earlier run is used as it is.
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        jpegs << stemOf(i) + QStringLiteral(".jpg");
        tiffs << stemOf(i) + QStringLiteral(".tif");
        complete = complete && QFile::exists(jpegs.last()) && QFile::exists(tiffs.last());
    }
    if (complete) {
        std::printf("(using the pictures already there)\n");
        return;
    }
    jpegs.clear();
    tiffs.clear();
    std::vector<VImage> bands;
    for (int band = 0; band < 3; ++band) {
        VImage field = VImage::perlin(kWidth, kHeight,
                                      VImage::option()->set("cell_size", 900)->set("seed", band)) *
                       90.0;
        field += VImage::perlin(kWidth, kHeight,
                                VImage::option()->set("cell_size", 120)->set("seed", 10 + band)) *
                 30.0;
        field += VImage::perlin(kWidth, kHeight,
                                VImage::option()->set("cell_size", 9)->set("seed", 20 + band)) *
                 12.0;
        bands.push_back(field + (110.0 + 20.0 * band));
    }
    const VImage base = VImage::bandjoin(bands).copy_memory();

    for (int i = 0; i < count; ++i) {
        // Luminance noise of a good sensor at a middle ISO.
        const VImage noise = VImage::gaussnoise(
            kWidth, kHeight, VImage::option()->set("sigma", 2.0)->set("seed", i));
        const VImage picture =
            (base.wrap(
                 VImage::option()->set("x", (i * 731) % kWidth)->set("y", (i * 379) % kHeight)) +
             noise)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        const QString stem = stemOf(i);
        const QString jpeg = stem + QStringLiteral(".jpg");
        const QString tiff = stem + QStringLiteral(".tif");
        picture.jpegsave(jpeg.toUtf8().constData(),
                         VImage::option()->set("Q", 92)->set("profile", "p3"));
        picture.tiffsave(tiff.toUtf8().constData(), VImage::option()->set("profile", "p3"));
        jpegs << jpeg;
        tiffs << tiff;
    }
    QStringList exiftool{QStringLiteral("-q"),
                         QStringLiteral("-overwrite_original"),
                         QStringLiteral("-Make=TessaroCam"),
                         QStringLiteral("-Model=T-24"),
                         QStringLiteral("-ISO=800"),
                         QStringLiteral("-ExposureTime=1/250"),
                         QStringLiteral("-FNumber=8"),
                         QStringLiteral("-DateTimeOriginal=2024:06:01 12:00:00")};
    QProcess::execute(QStringLiteral("exiftool"), exiftool + jpegs);
}

double runSeconds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Timings {
    double ours = 0, vipsthumbnail = 0, imagemagick = 0;
    // Medians over the rounds of each round's own ratio.
    double oursToVips = 0, magickToOurs = 0;
};

Timings timeTools(const QString& self, const QStringList& files, const QString& output, int rounds,
                  int magickRounds) {
    QStringList oursArgs{QStringLiteral("--resize-child"), QString::number(kLongerSide)};
    oursArgs << files;
    QStringList vipsArgs{QStringLiteral("-s"), QStringLiteral("%1x%1").arg(kLongerSide),
                         QStringLiteral("-o"),
                         QDir(output).filePath(QStringLiteral("%s.jpg[Q=%1]").arg(kQuality))};
    vipsArgs << files;
    // One picture in memory at a time: each is read, resized, written and dropped in turn.
    QStringList magickArgs{QStringLiteral("-quality"), QString::number(kQuality)};
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString target = QDir(output).filePath(QFileInfo(files[i]).completeBaseName() +
                                                     QStringLiteral(".im.jpg"));
        const QStringList resize{files[i], QStringLiteral("-resize"),
                                 QStringLiteral("%1x%1").arg(kLongerSide)};
        if (i + 1 < files.size()) {
            magickArgs << QStringLiteral("(") << resize << QStringLiteral("-write") << target
                       << QStringLiteral("+delete") << QStringLiteral(")");
        } else {
            magickArgs << resize << target;
        }
    }

    std::vector<double> ours, vips, magick, toVips, toOurs;
    for (int round = 0; round < rounds; ++round) {
        // Paired and in alternating order, so that a busy moment of the machine (others may
        // be building) weighs on both alike.
        if (round % 2 == 0) {
            ours.push_back(runSeconds(self, oursArgs));
            vips.push_back(runSeconds(QStringLiteral("vipsthumbnail"), vipsArgs));
        } else {
            vips.push_back(runSeconds(QStringLiteral("vipsthumbnail"), vipsArgs));
            ours.push_back(runSeconds(self, oursArgs));
        }
        toVips.push_back(ours.back() / vips.back());
        std::printf("    round %d: ours %.2f s, vipsthumbnail %.2f s (ratio %.3f)", round + 1,
                    ours.back(), vips.back(), toVips.back());
        if (round < magickRounds) {
            magick.push_back(runSeconds(QStringLiteral("/usr/bin/convert"), magickArgs));
            toOurs.push_back(magick.back() / ours.back());
            std::printf(", ImageMagick %.2f s (ratio %.2f)", magick.back(), toOurs.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return {median(ours), median(vips), median(magick), median(toVips), median(toOurs)};
}

// over what the forking parent had resident.)
long peakKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// One resizer run over all files, as a user of the framework would make it.
int resizeChild(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    BC_PluginCore core(QStringLiteral("Tessaro"));
    const float maxSize = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i) {
        if (!core.resizeSaveAndReturnPath(QString::fromLocal8Bit(argv[i]), kAspect, maxSize))
            return 1;
    }
    return 0;
}

// One whole export through the controller; prints the peak resident memory in kilobytes.
int exportChild(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ScriptedHost host;
    for (int i = 2; i < argc; ++i) {
        host.pictures << ScriptedPicture{QString::fromLocal8Bit(argv[i]), QString(),
                                         QSizeF(kWidth, kHeight), kImageFormatJPEG};
    }
    TessaroController* plugin = host.loadPlugin();
    QTimer::singleShot(20, [&] {
        plugin->loginSheet->hide();
        plugin->gmailaccount->setText(QStringLiteral("bench"));
        plugin->gmailpasswd->setText(QStringLiteral("bench"));
        plugin->setControlsEnabled(true);
        plugin->recipient->setText(QStringLiteral("bench@example.com"));
        plugin->resizePopupMenu->setCurrentIndex(kExportSizeChoice);
        // Should the pictures be over the limit after all, the alert is answered at once.
        QTimer* answer = new QTimer(&application);
        QObject::connect(answer, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    box->buttons().first()->click();
            }
        });
        answer->start(50);
        plugin->startExport(QString());
        QTimer::singleShot(50, &application, &QCoreApplication::quit);
    });
    application.exec();
    const bool sent = plugin->mailer() != nullptr; // the record was handed to a mailer
    std::printf("%ld %d\n", peakKilobytes(), sent ? 1 : 0);
    return 0;
}

std::pair<long, bool> exportPeak(const QString& self, const QStringList& files) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(self, QStringList{QStringLiteral("--export-child")} + files);
    process.waitForFinished(-1);
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return {-1, false};
    return {fields[0].toLong(), fields[1] == "1"};
}

} // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]))
        return 1;
    if (argc > 1 && qstrcmp(argv[1], "--resize-child") == 0)
        return resizeChild(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--export-child") == 0)
        return exportChild(argc, argv);

    QCoreApplication application(argc, argv);
    int count = 40;
    int rounds = 7;
    QString keep;
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--count"))
            count = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--rounds"))
            rounds = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--keep"))
            keep = arguments[i + 1];
    }
    const QString self = application.applicationFilePath();

    QTemporaryDir work;
    const QString folder = keep.isEmpty() ? work.path() : keep;
    QDir().mkpath(folder);
    const QString output = QDir(folder).filePath(QStringLiteral("out"));
    QDir().mkpath(output);

    std::printf("Generating %d pictures of %d x %d (JPEG with EXIF and Display P3, TIFF) in %s\n",
                count, kWidth, kHeight, qPrintable(folder));
    std::fflush(stdout);
    QStringList jpegs, tiffs;
    generatePictures(folder, count, jpegs, tiffs);

    std::printf("\nResize to %d pixels on the longer side, quality %d, %d rounds:\n", kLongerSide,
                kQuality, rounds);
    bool ok = true;
    const struct {
        const char* name;
        QStringList files;
        int magickRounds;
        bool goals; // the speed goals are set on JPEG sources
    } sets[] = {{"JPEG", jpegs, 3, true}, {"TIFF", tiffs, 1, false}};
    for (const auto& set : sets) {
        std::printf("  %s sources:\n", set.name);
        const Timings t = timeTools(self, set.files, output, rounds, set.magickRounds);
        std::printf("  %s: medians ours %.2f s (%.0f ms a picture), vipsthumbnail %.2f s, "
                    "ImageMagick %.2f s\n",
                    set.name, t.ours, 1000 * t.ours / set.files.size(), t.vipsthumbnail,
                    t.imagemagick);
        std::printf("  %s: ours / vipsthumbnail = %.3f%s, ImageMagick / ours = %.2f%s\n\n",
                    set.name, t.oursToVips, set.goals ? " (goal <= 1.05)" : "", t.magickToOurs,
                    set.goals ? " (goal >= 2)" : "");
        if (set.goals)
            ok = ok && t.oursToVips <= 1.05 && t.magickToOurs >= 2.0;
        QDir(output).removeRecursively();
        QDir().mkpath(output);
    }

    std::printf("Peak resident memory of a whole export (size choice %d), median of 3:\n",
                kExportSizeChoice);
    std::vector<double> ones, alls;
    bool oneSent = true, allSent = true;
    for (int round = 0; round < 3; ++round) {
        const auto [oneKiB, oneOk] = exportPeak(self, jpegs.mid(0, 1));
        const auto [allKiB, allOk] = exportPeak(self, jpegs);
        std::printf("    round %d: 1 picture %ld KiB, %lld pictures %ld KiB\n", round + 1, oneKiB,
                    qlonglong(jpegs.size()), allKiB);
        ones.push_back(double(oneKiB));
        alls.push_back(double(allKiB));
        oneSent = oneSent && oneOk;
        allSent = allSent && allOk;
    }
    const long one = long(median(ones));
    const long all = long(median(alls));
    const double memoryRatio = double(all) / double(one);
    std::printf("  1 picture: %ld KiB%s\n  %lld pictures: %ld KiB%s\n  ratio %.3f (goal <= 1.25)\n",
                one, oneSent ? "" : " (not handed off)", qlonglong(jpegs.size()), all,
                allSent ? "" : " (not handed off)", memoryRatio);
    ok = ok && memoryRatio <= 1.25 && one > 0;

    std::printf("\n%s\n", ok ? "All goals met." : "Some goal NOT met.");
    return ok ? 0 : 1;
}
