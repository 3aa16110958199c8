/*
 * Answers questions about the selected pictures by looking each index up in a PictureSelection
 * that it points to but does not own. Nothing is cached, so answers follow the selection as it
 * changes.
 */
#include "HostExportManager.h"

unsigned HostExportManager::imageCount() const {
    return unsigned(mSelection->count());
}

QString HostExportManager::imagePathAtIndex(unsigned index) const {
    const HostPicture* picture = mSelection->find(index);
    return picture ? picture->path : QString();
}

// A plain file is its own source.
QString HostExportManager::sourcePathAtIndex(unsigned index) const {
    return imagePathAtIndex(index);
}

QSizeF HostExportManager::imageSizeAtIndex(unsigned index) const {
    const HostPicture* picture = mSelection->find(index);
    return picture ? QSizeF(float(picture->size.width()), float(picture->size.height())) : QSizeF();
}

uint32_t HostExportManager::imageFormatAtIndex(unsigned index) const {
    const HostPicture* picture = mSelection->find(index);
    return picture ? picture->format : 0;
}

float HostExportManager::imageAspectRatioAtIndex(unsigned index) const {
    const HostPicture* picture = mSelection->find(index);
    // A height of 0 would divide by zero; 0 is answered instead. A picture of 4000 by 3000 gives
    // about 1.33.
    if (!picture || picture->size.height() <= 0)
        return 0.0f;
    return float(picture->size.width()) / float(picture->size.height());
}
