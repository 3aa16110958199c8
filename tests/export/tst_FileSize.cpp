// Byte counts as the user reads them, and the attachment limit with its modal alert.

#include "ExportTestSupport.h"

#include <BC_Framework/BC_Framework.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include <clocale>

using namespace exporttest;

// Feeds byte counts to a fresh BC_PluginCore in each test row and compares the text or verdict
// that comes back. The formatting rows pin rounding and unit boundaries, and the limit rows reuse
// those texts as the tail of the alert. A refused total opens a message box, so the limit test has
// an answerer record the box and click it away before the checks run.
class FileSizeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatting_data();
    void formatting();
    void formattingIgnoresTheLocale();
    void limit_data();
    void limit();
};

void FileSizeTest::formatting_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << quint64(0) << "0 B";
    QTest::newRow("1023") << quint64(1023) << "1023 B";
    QTest::newRow("1024") << quint64(1024) << "1 KB";
    // 1536 / 1024 is 1.5 and goes up to 2, while 2560 / 1024 in the next row is 2.5 and goes down
    // to 2.
    QTest::newRow("1536, the tie rounds to even") << quint64(1536) << "2 KB";
    QTest::newRow("2560, the tie rounds to even") << quint64(2560) << "2 KB";
    // The unit follows the raw count, not the rounded figure: one byte short of 1 MB is still KB,
    // though 1023.999 rounds to 1024.
    QTest::newRow("1048575") << quint64(1048575) << "1024 KB";
    QTest::newRow("1048576") << quint64(1048576) << "1.00 MB";
    QTest::newRow("1572864") << quint64(1572864) << "1.50 MB";
    QTest::newRow("20971520") << quint64(20971520) << "20.00 MB";
    QTest::newRow("20971521") << quint64(20971521) << "20.00 MB";
    QTest::newRow("1073741823") << quint64(1073741823) << "1024.00 MB";
    QTest::newRow("1073741824") << quint64(1073741824) << "1.00 GB";
    QTest::newRow("1099511627775") << quint64(1099511627775ull) << "1024.00 GB";
    // From 1024 GB upwards the result is an empty string; there is no larger unit.
    QTest::newRow("1099511627776") << quint64(1099511627776ull) << "";
    QTest::newRow("largest count") << std::numeric_limits<quint64>::max() << "";
}

void FileSizeTest::formatting() {
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    BC_PluginCore core;
    QCOMPARE(core.returnFileSizeFormattedForUI(bytes), expected);
}

void FileSizeTest::formattingIgnoresTheLocale() {
    // A locale with a decimal comma, if the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied first.
    const QByteArray saved(previous ? previous : "C");
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        QSKIP("no locale with a decimal comma installed");
    BC_PluginCore core;
    const QString text = core.returnFileSizeFormattedForUI(1572864);
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the comma locale to later tests.
    std::setlocale(LC_NUMERIC, saved.constData());
    QCOMPARE(text, QStringLiteral("1.50 MB"));
}

void FileSizeTest::limit_data() {
    QTest::addColumn<quint64>("total");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << quint64(0) << true << QString();
    QTest::newRow("exactly the limit") << quint64(20971520) << true << QString();
    // 20971520 is 20 * 1024 * 1024 and still fits. One more byte is refused, yet two decimals
    // still show 20.00 MB.
    QTest::newRow("one byte over") << quint64(20971521) << false << QStringLiteral("20.00 MB");
    QTest::newRow("far over") << quint64(3221225472ull) << false << QStringLiteral("3.00 GB");
    // The refusal must hold even where the size text is empty; the alert then ends after its
    // label.
    QTest::newRow("beyond the formatter") << quint64(1099511627776ull) << false << QString();
}

void FileSizeTest::limit() {
    QFETCH(quint64, total);
    QFETCH(bool, fits);
    QFETCH(QString, shown);

    QString text, informative;
    QStringList buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The lambda writes to the locals above by reference, so they are declared before the
    // answerer. It reads everything before the click, which closes the box.
    AlertAnswerer answerer([&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        modality = box->windowModality();
        icon = box->icon();
        box->buttons().first()->click();
    });

    BC_PluginCore core;
    QCOMPARE(core.checkOKTotalFileSize(total), fits);
    if (fits) {
        // An accepted total must not raise an alert at all.
        QCOMPARE(answerer.answered(), 0);
        return;
    }
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(text, QStringLiteral("File Size Exceeds Gmail's Attachment Limit.\n"
                                  "Please Select Fewer Files or Try a Smaller Size."));
    QCOMPARE(informative, QStringLiteral("Total File Size for Selected Items: ") + shown);
    QCOMPARE(buttons, QStringList{"Abort Export"});
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(icon, QMessageBox::Information);
}

QTEST_MAIN(FileSizeTest)
#include "tst_FileSize.moc"
