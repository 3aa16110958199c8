// The attachment size estimate against what the resizer really writes, on pictures with real
// structure, and the line it gives under the size menu.

#include "AttachmentSizeEstimate.h"
#include "SizeChoice.h"

#include <BC_Framework/BC_Framework.h>

#include <QFileInfo>
#include <QtTest>

using tessaro::estimate::EstimatePicture;

namespace {

// The size and format are stated by the test, not read from the file, so a sample that is replaced
// needs its entry updated by hand.
struct Sample {
    QString path;
    QSizeF size;
    uint32_t format;
};

// The path starts from a folder fixed at build time, so the tests find their pictures whatever the
// working directory is.
Sample sample(const char* name, QSizeF size, uint32_t format) {
    return {QStringLiteral(TESSARO_SOURCE_DIR "/samples/") + QLatin1String(name), size, format};
}

// Both byte counts are the size on disk, so these facts cannot tell the image from its source.
// QFileInfo gives 0 for a file that does not exist, so a misspelt name is not noticed here. The
// aspect is width over height, about 1.5 for 640 by 427.
EstimatePicture factsOf(const Sample& s) {
    EstimatePicture picture;
    picture.size = s.size;
    picture.format = s.format;
    picture.aspect = float(s.size.width() / s.size.height());
    picture.imageBytes = quint64(QFileInfo(s.path).size());
    picture.sourceBytes = picture.imageBytes;
    return picture;
}

// Many pictures of one kind, each bytes large when attached unchanged.
QVector<EstimatePicture> manyPictures(int count, QSizeF size, quint64 bytes) {
    EstimatePicture picture;
    picture.size = size;
    picture.format = kImageFormatJPEG;
    picture.aspect = float(size.width() / size.height());
    picture.imageBytes = bytes;
    picture.sourceBytes = bytes;
    // Every entry is a copy of the same record, so the unchanged total is simply count times
    // bytes: 20 pictures of 6,000,000 bytes make 120,000,000.
    return QVector<EstimatePicture>(count, picture);
}

} // namespace

class SizeEstimateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withinAQuarterOfTheResizersOutput_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<uint>("format");
        QTest::addColumn<int>("choice");
        const Sample harbour = sample("harbour.jpg", QSizeF(640, 427), kImageFormatJPEG);
        const Sample meadow = sample("meadow.png", QSizeF(200, 267), fourCharCode("PNGf"));
        const Sample tiles = sample("tiles.tiff", QSizeF(240, 160), fourCharCode("TIFF"));
        // Each row has to make the resizer write a new file. Choice 0 does so for the PNG and the
        // TIFF, which become JPEGs at full size; a JPEG under choice 0 goes unchanged and is
        // covered by the next test instead.
        for (const auto& [tag, s, choice] :
             {std::tuple{"jpeg to 320", harbour, 2}, std::tuple{"jpeg to 640", harbour, 3},
              std::tuple{"png as full-size jpeg", meadow, 0},
              std::tuple{"tiff as full-size jpeg", tiles, 0}})
            QTest::newRow(tag) << s.path << s.size << uint(s.format) << choice;
    }
    void withinAQuarterOfTheResizersOutput() {
        QFETCH(QString, path);
        QFETCH(QSizeF, size);
        QFETCH(uint, format);
        QFETCH(int, choice);
        const EstimatePicture picture = factsOf({path, size, format});
        const float length = tessaro::sizechoice::targetLength(choice, size, format);
        // The length is handed to the resizer below, so a row whose choice gives no positive
        // length fails here and not as a puzzling difference in bytes.
        QVERIFY(length > 0);

        BC_PluginCore core;
        const std::optional<QString> written =
            core.resizeSaveAndReturnPath(path, picture.aspect, length);
        // An empty result means nothing was written, and it must be ruled out before the path is
        // dereferenced.
        QVERIFY(written);
        const double real = double(QFileInfo(*written).size());
        const double estimate = double(tessaro::estimate::attachmentBytes(picture, choice));
        // The tolerance is measured against the written file, not the estimate: for 100,000 bytes
        // written, anything from 75,000 to 125,000 passes.
        QVERIFY2(std::abs(estimate - real) <= 0.25 * real,
                 qPrintable(QStringLiteral("estimate %1, written %2").arg(estimate).arg(real)));
    }

    // Pictures that go unchanged are counted at their files' own sizes.
    void unchangedPicturesCountTheirFiles_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("jpeg at full size") << 0 << quint64(1000);
        QTest::newRow("actual file") << 1 << quint64(1000);
        // The longest side is 640, already under 800, so the picture is not enlarged and its file
        // counts as it is.
        QTest::newRow("smaller than 800") << 4 << quint64(1000);
        QTest::newRow("current image") << 7 << quint64(1000);
        QTest::newRow("source file") << 8 << quint64(5000);
    }
    void unchangedPicturesCountTheirFiles() {
        QFETCH(int, choice);
        QFETCH(quint64, expected);
        EstimatePicture picture = manyPictures(1, QSizeF(640, 480), 1000).first();
        // The source gets its own size so that the choice that sends the source file can be told
        // from those that send the image: 5000 against 1000.
        picture.sourceBytes = 5000;
        QCOMPARE(tessaro::estimate::attachmentBytes(picture, choice), expected);
    }

    // Over the limit, the longest size whose estimate fits is named; none when even the
    // smallest is too large.
    void largestFittingChoice() {
        const auto big = manyPictures(20, QSizeF(4000, 3000), 6'000'000);
        const std::optional<int> fitting =
            tessaro::estimate::largestFittingChoice(big, kBCAttachmentLimit);
        QVERIFY(fitting);
        QVERIFY(tessaro::estimate::totalBytes(big, *fitting) <= kBCAttachmentLimit);
        // The position in the list of fixed lengths leads to the neighbouring choice. The check
        // relies on the list running from longest to shortest, so the entry before this one is the
        // next longer.
        const int index =
            int(std::find(std::begin(tessaro::sizechoice::kFixedLengthChoices),
                          std::end(tessaro::sizechoice::kFixedLengthChoices), *fitting) -
                std::begin(tessaro::sizechoice::kFixedLengthChoices));
        if (index > 0) // the next longer one does not fit
            QVERIFY(tessaro::estimate::totalBytes(
                        big, tessaro::sizechoice::kFixedLengthChoices[index - 1]) >
                    kBCAttachmentLimit);
        // Choice 1 sends the files as they are, 120,000,000 bytes here. This confirms that the
        // pictures really start out over the limit, without which a fitting choice would prove
        // little.
        QVERIFY(tessaro::estimate::totalBytes(big, 1) > kBCAttachmentLimit);

        const auto tooMany = manyPictures(2000, QSizeF(4000, 3000), 6'000'000);
        QVERIFY(!tessaro::estimate::largestFittingChoice(tooMany, kBCAttachmentLimit));
    }

    void aboutText_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QString>("text");
        // Units are steps of 1024, with one decimal for megabytes and none for kilobytes. The
        // product is cut to 4,404,019 whole bytes, a little under 4.2 MB, so the text must round
        // and not truncate.
        QTest::newRow("megabytes")
            << quint64(4.2 * 1024 * 1024) << 6 << QStringLiteral("About 4.2 MB for 6 pictures");
        QTest::newRow("kilobytes")
            << quint64(850 * 1024) << 2 << QStringLiteral("About 850 KB for 2 pictures");
        // A single picture takes the singular noun, and a whole number of megabytes still shows
        // its decimal.
        QTest::newRow("one picture")
            << quint64(3 * 1024 * 1024) << 1 << QStringLiteral("About 3.0 MB for 1 picture");
    }
    void aboutText() {
        QFETCH(quint64, bytes);
        QFETCH(int, pictures);
        QFETCH(QString, text);
        QCOMPARE(tessaro::estimate::aboutText(bytes, pictures), text);
    }
};

QTEST_GUILESS_MAIN(SizeEstimateTest)
#include "tst_SizeEstimate.moc"
