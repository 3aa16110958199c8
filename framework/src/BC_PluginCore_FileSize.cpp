/*
 * Turns byte counts into short size texts and refuses an export whose total passes the attachment
 * limit. The check compares raw byte counts and formats the total just for the alert. No state is
 * kept between calls.
 */
#include "BC_Framework/BC_Framework.h"

#include "core/AlertText.h"

#include <QMessageBox>

#include <charconv>

namespace {

constexpr quint64 kKiB = 1024ull;
constexpr quint64 kMiB = kKiB * kKiB;
constexpr quint64 kGiB = kMiB * kKiB;
constexpr quint64 kTiB = kGiB * kKiB;

// printf's "%1.<precision>f" in the C locale, whatever locale the application runs in.
QString fixed(double value, int precision) {
    char text[64];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    return QString::fromLatin1(text, result.ptr - text);
}

} // namespace

// Units step by 1024, and each bound belongs to the larger unit: 1023 gives "1023 B", 1024 gives
// "1 KB", 1572864 gives "1.50 MB". From 1 TiB up the result is a null string.
QString BC_PluginCore::returnFileSizeFormattedForUI(quint64 size) const {
    const double value = double(size);
    if (size < kKiB)
        return fixed(value, 0) + QStringLiteral(" B");
    if (size < kMiB)
        return fixed(value * 0x1p-10, 0) + QStringLiteral(" KB");
    if (size < kGiB)
        return fixed(value * 0x1p-20, 2) + QStringLiteral(" MB");
    if (size < kTiB)
        return fixed(value * 0x1p-30, 2) + QStringLiteral(" GB");
    return QString();
}

// A total equal to the limit passes. Above it the call blocks until the alert is dismissed, then
// returns false however it was closed.
bool BC_PluginCore::checkOKTotalFileSize(quint64 total) {
    if (total <= kBCAttachmentLimit)
        return true;
    // Application-modal: no window to hang on, and the export cannot go on until it is read.
    QMessageBox alert;
    alert.setObjectName(QStringLiteral("attachmentLimitAlert"));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setIcon(QMessageBox::Information);
    tessaro::setAlertText(&alert,
                          QStringLiteral("File Size Exceeds Gmail's Attachment Limit.\n"
                                         "Please Select Fewer Files or Try a Smaller Size."),
                          QStringLiteral("Total File Size for Selected Items: %1")
                              .arg(returnFileSizeFormattedForUI(total)));
    alert.addButton(QStringLiteral("Abort Export"), QMessageBox::AcceptRole);
    alert.exec();
    return false;
}
