#pragma once

#include "PictureFile.h"

#include "exportplugin/ExportPlugin.h"

// The host's ExportMgr: answers the plug-ins' questions about the selection from the pictures'
// files and hands them the export dialog's controller. An index outside the selection answers
// empty values rather than failing.
class HostExportManager : public ExportMgr {
public:
    explicit HostExportManager(const PictureSelection* selection) : mSelection(selection) {}

    void setExportController(ExportController* controller) { mController = controller; }

    unsigned imageCount() const override;
    QString imagePathAtIndex(unsigned index) const override;
    QString sourcePathAtIndex(unsigned index) const override;
    QSizeF imageSizeAtIndex(unsigned index) const override;
    uint32_t imageFormatAtIndex(unsigned index) const override;
    float imageAspectRatioAtIndex(unsigned index) const override;
    ExportController* exportController() override { return mController; }

private:
    const PictureSelection* mSelection;
    ExportController* mController = nullptr;
};
