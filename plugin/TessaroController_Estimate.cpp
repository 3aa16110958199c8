/*
 * Shows an approximate total for the attachments at the chosen size, with a red warning once it
 * exceeds the limit. Every update works from the export manager's current pictures and the popup's
 * index, so no earlier result is reused.
 */
#include "TessaroController.h"

#include "AttachmentSizeEstimate.h"
#include "exportplugin/HostLocalization.h"

#include <QComboBox>
#include <QLabel>

// --- Size estimate -----------------------------------------------------------------------------

namespace {

// Qt's palette has no warning role; a red that reads on the window's own background.
QColor warningColour(const QPalette& palette) {
    // A window of lightness 240 gets the dark red and one of 40 the light red; exactly 128 counts
    // as dark.
    return palette.color(QPalette::Window).lightness() > 128 ? QColor(0xb0, 0x20, 0x10)
                                                             : QColor(0xff, 0x80, 0x70);
}

} // namespace

void TessaroController::updateSizeEstimate() {
    using namespace tessaro::estimate;
    const QVector<EstimatePicture> pictures = picturesOf(*mExportManager);
    if (pictures.isEmpty()) {
        sizeEstimateText->clear();
        return;
    }
    const quint64 total = totalBytes(pictures, resizePopupMenu->currentIndex());
    QString text = aboutText(total, int(pictures.size()));
    // Taken from the parent, not from the label, so a red set by an earlier update does not
    // outlast the excess.
    QPalette palette = sizeEstimateText->parentWidget()->palette();
    if (total > kBCAttachmentLimit) {
        // The result is an index into the size popup; no value means that no choice fits.
        const std::optional<int> fitting = largestFittingChoice(pictures, kBCAttachmentLimit);
        text += fitting ? hostLocalized(", more than the 20 MB limit: %1 should fit.")
                              .arg(resizePopupMenu->itemText(*fitting))
                        : hostLocalized(", more than the 20 MB limit even at the smallest size.");
        palette.setColor(QPalette::WindowText, warningColour(palette));
    }
    sizeEstimateText->setPalette(palette);
    sizeEstimateText->setToolTip(hostLocalized(
        "An estimate from the pictures' sizes; the exact total is checked once they are ready."));
    sizeEstimateText->setText(text);
}
