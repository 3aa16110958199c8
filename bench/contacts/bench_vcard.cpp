// vCard benchmark: one file of 50,000 cards as a Google Contacts export writes them (names with
// non-ASCII letters, one to three addresses each), read with EDS's parser into the picker's
// sorted entries, against Python's vobject reading and sorting the same file. Prints times,
// their ratio, and the peak memory against the file's size.
//
// usage: bench_vcard [runs]   (default 5)

#include "BC_ContactsController.h"
#include "ProcessMemory.h"
#include "contacts/VCardFile.h"
#include "support/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kCards = 50000;

const char* const kGiven[] = {"Jürgen", "Zoë",   "Łukasz", "Søren", "Élodie", "Ñuño",    "Anna",
                              "Björn",  "Çağla", "Dvořák", "Ines",  "Mária",  "Øystein", "Þóra"};
const char* const kFamily[] = {"Müller", "Ødegård",      "Kowalczyk", "Nguyễn",
                               "García", "Smith",        "Şahin",     "Østergaard",
                               "Dubois", "Papadopoulos", "Čapek",     "Ilić"};
const char* const kDomains[] = {"example.org", "example.com", "beispiel.de", "exemple.fr"};

// The fixed seed makes the sequence of draws, and so the file, the same on each run. Adding,
// dropping or reordering a draw changes the cards after it.
QByteArray generatedFile() {
    QRandomGenerator random(2022);
    QByteArray file;
    // Reserves 50,000 * 260 = 13,000,000 bytes up front, so that appending seldom has to move the
    // array; a longer file would still grow it.
    file.reserve(kCards * 260);
    for (int i = 0; i < kCards; ++i) {
        const QByteArray given = kGiven[random.bounded(int(std::size(kGiven)))];
        const QByteArray family = kFamily[random.bounded(int(std::size(kFamily)))];
        file += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + given + ' ' + family + "\r\nN:" + family +
                ';' + given + ";;;\r\n";
        // bounded(3) yields 0 to 2, hence one to three addresses. Card 7 with two gets user7.0 as
        // HOME and user7.1 as WORK, so no address repeats across the file.
        const int addresses = 1 + random.bounded(3);
        for (int a = 0; a < addresses; ++a) {
            file += "EMAIL;TYPE=INTERNET;TYPE=" + QByteArray(a == 0 ? "HOME" : "WORK") + ":user" +
                    QByteArray::number(i) + '.' + QByteArray::number(a) + '@' +
                    kDomains[random.bounded(int(std::size(kDomains)))] + "\r\n";
        }
        // The offset keeps the number at seven digits, from 1000000 to 1049999.
        file += "TEL;TYPE=CELL:+49 151 " + QByteArray::number(1000000 + i) +
                "\r\nCATEGORIES:myContacts\r\nEND:VCARD\r\n";
    }
    return file;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number; the floor of 1 keeps times from being empty, which
    // front() below relies on.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("contacts.vcf"));
    {
        // The inner scope closes the file, flushing what is buffered, before its size is taken and
        // the parsers open it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(generatedFile()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const qint64 fileSize = QFile(path).size();

    std::vector<double> times;
    qint64 peakGrowth = 0;
    qsizetype rows = 0;
    for (int run = 0; run < runs; ++run) {
        // Hands free heap memory back to the system. Left resident, it would raise the starting
        // figure and hide part of the growth.
        malloc_trim(0);
        // Must come before the run, or the peak would still include building the file above.
        resetPeak();
        const qint64 before = statusBytes("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        const QStringList entries = contactsArrayFromRecords(readVCardFile(path).contacts, true);
        times.push_back(timer.nsecsElapsed() / 1e9);
        rows = entries.size();
        // Later runs may reuse memory kept from earlier ones, so only the first shows the full
        // growth.
        if (run == 0)
            peakGrowth = statusBytes("VmHWM:") - before;
    }
    // Ascending order puts the best time in front and the median at size / 2; with four runs that
    // is the third, the upper of the middle two.
    std::sort(times.begin(), times.end());

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TESSARO_BENCH_SOURCE_DIR "/vobject_baseline.py"), path,
                  QString::number(runs)});
    python.waitForFinished(-1);
    const QJsonObject reference = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const double referenceBest = reference.value(QStringLiteral("best")).toDouble();
    // A script that did not start or printed no valid JSON object ends up here as an empty object,
    // before its zero time could become a divisor.
    if (reference.isEmpty()) {
        std::fprintf(stderr, "vobject baseline failed: %s\n",
                     python.readAllStandardError().constData());
        return 1;
    }

    std::printf("file: %d cards, %.1f MB; %lld entries (vobject: %lld)\n", kCards, fileSize / 1e6,
                qlonglong(rows), qlonglong(reference.value(QStringLiteral("rows")).toInteger()));
    std::printf("ours:    best %.3f s, median %.3f s\n", times.front(), times[times.size() / 2]);
    std::printf("vobject: best %.3f s, median %.3f s\n", referenceBest,
                reference.value(QStringLiteral("median")).toDouble());
    // Below 1 means ours is faster: 0.4 s against 1.0 s prints 0.400.
    std::printf("ratio (best, ours / vobject): %.3f  (goal: at most 0.5)\n",
                times.front() / referenceBest);
    std::printf("peak memory growth: %.1f MB = %.2f x the file  (goal: under 4)\n",
                peakGrowth / 1e6, double(peakGrowth) / double(fileSize));
    // Goals are only printed, so missing one does not change the exit code.
    return 0;
}
