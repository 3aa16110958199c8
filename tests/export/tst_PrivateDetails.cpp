// "Remove location and camera details", judged by exiftool: GPS, serial numbers, the owner and
// the camera go from resized pictures and from originals attached unchanged; the colour profile,
// orientation, dates and exposure stay; an original on disk is never changed.

#include "ExportTestSupport.h"

#include <BC_Framework/BC_Framework.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace exporttest;

namespace {

QByteArray digest(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The tag in any group (exiftool -G1 keys are "Group:Tag").
bool hasTag(const QJsonObject& tags, const QString& name) {
    // Takes the part after the last colon, so "XMP-aux:SerialNumber" and "ExifIFD:SerialNumber"
    // both match "SerialNumber". A key without a colon is compared whole.
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().section(QLatin1Char(':'), -1) == name)
            return true;
    }
    return false;
}

// Like hasTag but by the start of the name: the prefix "GPS" finds GPSLatitude as well as
// GPSLongitudeRef, in whichever group they stand. The group name itself is not looked at.
bool hasTagStarting(const QJsonObject& tags, const QString& prefix) {
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().section(QLatin1Char(':'), -1).startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

// One tagged photo is made in initTestCase and read by the tests. Each row cleans either a resized
// copy or the photo itself, then reads the result back with exiftool and compares the photo's
// digest with the one taken before.
class PrivateDetailsTest : public QObject {
    Q_OBJECT
    QTemporaryDir mWork;
    // The original on disk; the tests rely on its bytes staying the same from row to row.
    QString mPhoto;

private Q_SLOTS:
    void initTestCase() {
        mPhoto = mWork.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(writeTaggedJpeg(mPhoto, 1200, 800));
        // A camera's identity, its owner and a place, in EXIF and XMP.
        QCOMPARE(
            runTool(QStringLiteral("exiftool"),
                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-SerialNumber=CAM-12345"),
                     QStringLiteral("-LensSerialNumber=LENS-678"),
                     QStringLiteral("-OwnerName=Jo Tester"), QStringLiteral("-GPSLongitude=11.5"),
                     QStringLiteral("-GPSLongitudeRef=E"),
                     QStringLiteral("-XMP-exif:GPSLatitude=48.1 N"),
                     QStringLiteral("-XMP-aux:SerialNumber=CAM-12345"), mPhoto})
                .exitCode,
            0);
        // Shows that the details are really in the photo before a test looks for their absence;
        // otherwise a tag that exiftool failed to write would count as removed. A failure here
        // makes QTest skip the tests.
        const QJsonObject before = exifTags(mPhoto);
        for (const char* tag :
             {"GPSLatitude", "SerialNumber", "LensSerialNumber", "OwnerName", "Make", "Model"})
            QVERIFY2(hasTag(before, QLatin1String(tag)), tag);
    }

    void detailsGoTheRestStays_data() {
        QTest::addColumn<bool>("resized");
        QTest::newRow("resized picture") << true;
        QTest::newRow("original attached unchanged") << false;
    }
    void detailsGoTheRestStays() {
        QFETCH(bool, resized);
        // Taken before the core touches anything, so the later comparison covers resizing as well
        // as cleaning.
        const QByteArray original = digest(mPhoto);
        BC_PluginCore core;
        QString attachment = mPhoto;
        if (resized) {
            // 1.5 is the photo's own aspect, 1200 / 800, so the copy is 640 wide and about 427
            // high.
            const std::optional<QString> written = core.resizeSaveAndReturnPath(mPhoto, 1.5f, 640);
            QVERIFY(written);
            attachment = *written;
        }
        // Both rows go through the same call. What differs is who owns the file: the resized copy
        // is the core's own and keeps its path, while the photo must come back under another one.
        const std::optional<QStringList> cleaned =
            core.removeLocationAndCameraDetails({attachment});
        QVERIFY(cleaned);
        QCOMPARE(cleaned->size(), 1);
        if (resized)
            QCOMPARE(cleaned->first(), attachment); // ours: cleaned where it is
        else
            QVERIFY(cleaned->first() != mPhoto); // a private copy
        QCOMPARE(digest(mPhoto), original);

        const QJsonObject tags = exifTags(cleaned->first());
        // An empty object would pass the absence checks that follow, so a file exiftool cannot
        // read has to fail here.
        QVERIFY(!tags.isEmpty());
        QVERIFY2(!hasTagStarting(tags, QStringLiteral("GPS")), "a GPS tag is left");
        for (const char* tag : {"SerialNumber", "LensSerialNumber", "OwnerName", "Make", "Model"})
            QVERIFY2(!hasTag(tags, QLatin1String(tag)), tag);
        // The other half of the rule: cleaning must be selective. Stripping the whole metadata
        // block would pass the checks above and fail these.
        for (const char* tag : {"Orientation", "DateTimeOriginal", "ExposureTime", "FNumber",
                                "ProfileDescription", "Title", "Keywords"})
            QVERIFY2(hasTag(tags, QLatin1String(tag)), tag);
        // The AE metric counts differing pixels, and compare exits with 0 when the two pictures
        // match. The resized row is left out because its size differs from the photo's.
        if (!resized) // the picture data itself is the original's
            QCOMPARE(runTool(QStringLiteral("/usr/bin/compare"),
                             {QStringLiteral("-metric"), QStringLiteral("AE"), mPhoto,
                              cleaned->first(), QStringLiteral("null:")})
                         .exitCode,
                     0);
    }

    void missingFileFailsAndAttachesNothing() {
        BC_PluginCore core;
        // Starts before the call, so that the message written during it is caught. The log has to
        // name the file, since the empty result does not say which one failed.
        StderrCapture log;
        QVERIFY(!core.removeLocationAndCameraDetails({mWork.filePath(QStringLiteral("gone.jpg"))}));
        QVERIFY(log.text().contains(QStringLiteral("gone.jpg")));
    }
};

QTEST_GUILESS_MAIN(PrivateDetailsTest)
#include "tst_PrivateDetails.moc"
