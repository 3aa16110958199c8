// Picture benchmark of the export road.
//
// Resizer: our resizer, vipsthumbnail and ImageMagick's convert -resize on the same generated
// 24-megapixel pictures (JPEG with EXIF and a colour profile; TIFF), to the same longer side and
// quality, each tool over all files in one run, one picture after another. Goals: ours /
// vipsthumbnail <= 1.05 and ImageMagick / ours >= 2 on JPEG sources.
//
// Preparation: the whole path of an export from the press on Export (the real controller in an
// offscreen window, a scripted host) through the resized pictures on the worker pool and the
// size check to the composed message, against vipsthumbnail over all pictures in one process
// and against xargs -P <cores> -n 1 vipsthumbnail, in paired rounds. Goals on 8 cores or more:
// ours <= 0.25 x one-process vipsthumbnail and <= 1.1 x xargs -P. Memory: the peak resident
// memory of that export at most 1 GiB and at most 1.25 x the same export held to one worker.
//
//   bench_export_pictures [--count N] [--rounds R] [--keep FOLDER]
//
// The pictures are made in a temporary folder at the start and removed at the end; with
// --keep they are made in (or, when already there, taken from) FOLDER and stay.

// libvips pulls in GLib headers, whose member names clash with Qt's keyword macros.
#include <vips/vips8>

#include "support/ScriptedHost.h"

#include "MimeMessageBuilder.h"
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
#include <QThread>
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
constexpr int kExportSizeChoice = 6; // 1600 pixels, the largest size choice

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

// Answers every alert as soon as it shows: the attachment limit's alert of 40 large pictures
// must not hold the clock.
class AlertDismisser : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                QTimer::singleShot(0, box, [box] { box->buttons().first()->click(); });
        }
        return false;
    }
};

// One whole export through the controller, from Export to the composed message, with the
// given number of workers (0: the default). Prints the seconds and the peak resident memory in
// kilobytes.
int prepareChild(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The message handed on goes nowhere: every server is a closed port on this machine.
    qputenv("TESSARO_SMTP_HOST", "127.0.0.1");
    qputenv("TESSARO_SMTP_PORT", "9");
    qputenv("TESSARO_ACCOUNTS_URL", "https://127.0.0.1:9");
    qputenv("TESSARO_CONTACTS_URL", "https://127.0.0.1:9");
    QApplication application(argc, argv);
    AlertDismisser dismisser;
    application.installEventFilter(&dismisser);
    ScriptedHost host;
    const int workers = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        host.pictures << ScriptedPicture{QString::fromLocal8Bit(argv[i]), QString(),
                                         QSizeF(kWidth, kHeight), kImageFormatJPEG};
    }
    TessaroController* plugin = host.loadPlugin();
    if (workers > 0)
        plugin->setPreparationLimits({workers, PicturePreparation::defaultLimits().memoryBudget});
    double seconds = -1;
    qint64 messageBytes = 0;
    QElapsedTimer clock;
    QObject::connect(plugin->progressSheet, &ProgressSheet::preparationFinished, &application, [&] {
        // Over the limit or not, the message of these attachments is composed.
        MailerArguments record;
        record.senderAddress = QStringLiteral("bench@example.com");
        record.recipients = QStringList{QStringLiteral("bench@example.com")};
        record.attachmentPaths = plugin->imagePathsArray();
        const ComposedMessage composed = composeMessage(record, false);
        seconds = double(clock.nsecsElapsed()) / 1e9;
        messageBytes = composed.ok() ? qint64(composed.message.data.size()) : -1;
        // exit, not quit: quit first asks the windows to close, and a sheet that is up refuses.
        QTimer::singleShot(0, &application, [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(0, [&] {
        plugin->loginSheet->hide();
        plugin->gmailaccount->setText(QStringLiteral("bench"));
        plugin->gmailpasswd->setText(QStringLiteral("bench"));
        plugin->setControlsEnabled(true);
        plugin->recipient->setText(QStringLiteral("bench@example.com"));
        plugin->resizePopupMenu->setCurrentIndex(kExportSizeChoice);
        clock.start();
        plugin->startExport(QString());
    });
    application.exec();
    std::printf("%.4f %ld %lld\n", seconds, peakKilobytes(), qlonglong(messageBytes));
    std::fflush(stdout);
    return seconds > 0 && messageBytes > 0 ? 0 : 1;
}

struct Preparation {
    double seconds = -1;
    long peakKiB = -1;
};

Preparation prepareRun(const QString& self, int workers, const QStringList& files) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(self,
                  QStringList{QStringLiteral("--prepare-child"), QString::number(workers)} + files);
    process.waitForFinished(-1);
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (process.exitCode() != 0 || fields.size() != 3)
        return {};
    return {fields[0].toDouble(), fields[1].toLong()};
}

// The preparation against vipsthumbnail in one process and against xargs -P; the memory of the
// same export on the pool and held to one worker. Answers whether the goals are met.
bool benchPreparation(const QString& self, const QStringList& files, const QString& output,
                      int rounds) {
    const int cores = QThread::idealThreadCount();
    const QString vipsOutput = QDir(output).filePath(QStringLiteral("%s.jpg[Q=%1]").arg(kQuality));
    const QStringList vipsOptions{QStringLiteral("-s"), QStringLiteral("%1x%1").arg(kLongerSide),
                                  QStringLiteral("-o"), vipsOutput};
    QFile list(QDir(output).filePath(QStringLiteral("../files.txt")));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write(files.join(QLatin1Char('\n')).toLocal8Bit() + '\n');
    list.close();
    const QStringList xargsArgs =
        QStringList{QStringLiteral("-a"), list.fileName(),      QStringLiteral("-d"),
                    QStringLiteral("\n"), QStringLiteral("-P"), QString::number(cores),
                    QStringLiteral("-n"), QStringLiteral("1"),  QStringLiteral("vipsthumbnail")} +
        vipsOptions;

    std::printf("Preparation of %lld pictures to %d pixels on %d cores, %d rounds:\n",
                qlonglong(files.size()), kLongerSide, cores, rounds);
    std::vector<double> toVips, toXargs, ours, vips, xargs, peaks, onePeaks, ones;
    for (int round = 0; round < rounds; ++round) {
        // Paired, the order turning each round, so that a busy moment weighs on all alike.
        Preparation pool, single;
        double v = -1, x = -1;
        for (int step = 0; step < 4; ++step) {
            switch ((step + round) % 4) {
            case 0:
                pool = prepareRun(self, 0, files);
                break;
            case 1:
                v = runSeconds(QStringLiteral("vipsthumbnail"), vipsOptions + files);
                break;
            case 2:
                x = runSeconds(QStringLiteral("xargs"), xargsArgs);
                break;
            case 3:
                single = prepareRun(self, 1, files);
                break;
            }
        }
        if (pool.seconds <= 0 || single.seconds <= 0 || v <= 0 || x <= 0) {
            std::printf("    round %d failed\n", round + 1);
            return false;
        }
        ours.push_back(pool.seconds);
        vips.push_back(v);
        xargs.push_back(x);
        ones.push_back(single.seconds);
        toVips.push_back(pool.seconds / v);
        toXargs.push_back(pool.seconds / x);
        peaks.push_back(double(pool.peakKiB));
        onePeaks.push_back(double(single.peakKiB));
        std::printf("    round %d: ours %.2f s (one worker %.2f s), vipsthumbnail %.2f s, xargs -P "
                    "%d %.2f s; ratios %.3f and %.3f; peak %ld KiB (one worker %ld KiB)\n",
                    round + 1, pool.seconds, single.seconds, v, cores, x, toVips.back(),
                    toXargs.back(), pool.peakKiB, single.peakKiB);
        std::fflush(stdout);
    }
    const double peak = median(peaks);
    const double onePeak = median(onePeaks);
    std::printf("  medians on %d cores: ours %.2f s, one worker %.2f s, vipsthumbnail %.2f s, "
                "xargs -P %d %.2f s\n",
                cores, median(ours), median(ones), median(vips), cores, median(xargs));
    std::printf("  ours / vipsthumbnail = %.3f (goal <= 0.25), ours / xargs -P = %.3f (goal <= "
                "1.1)\n",
                median(toVips), median(toXargs));
    std::printf("  peak resident memory %.0f KiB (goal <= 1048576), one worker %.0f KiB, ratio "
                "%.3f (goal <= 1.25)\n\n",
                peak, onePeak, peak / onePeak);
    const bool memory = peak <= 1048576 && peak / onePeak <= 1.25;
    if (cores < 8) {
        std::printf("  (fewer than 8 cores: the speed goals are not judged)\n");
        return memory;
    }
    return memory && median(toVips) <= 0.25 && median(toXargs) <= 1.1;
}

} // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]))
        return 1;
    if (argc > 1 && qstrcmp(argv[1], "--resize-child") == 0)
        return resizeChild(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--prepare-child") == 0)
        return prepareChild(argc, argv);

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

    ok = benchPreparation(self, jpegs, output, rounds) && ok;
    QDir(output).removeRecursively();

    std::printf("\n%s\n", ok ? "All goals met." : "Some goal NOT met.");
    return ok ? 0 : 1;
}
