#pragma once

// The export plug-in interface between the photo host and its plug-ins: the host's ExportMgr
// and export controller, and the protocols that a plug-in's principal class and box adopt.

#include <QSizeF>
#include <QString>

#include <cstdint>

class QKeyEvent;
class QObject;
class QWidget;

// Four-character file-type codes, as the host reports them.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
QString fourCharCodeString(uint32_t code);

inline constexpr uint32_t kImageFormatJPEG = fourCharCode("JPEG");

// The host's controller of the export dialog.
class ExportController {
public:
    virtual ~ExportController() = default;
    virtual void disableControls() = 0;       // Export and Cancel stop taking input
    virtual void enableControls() = 0;        // they take input again; the dialog stays open
    virtual void cancel(QObject* sender) = 0; // the export dialog closes
};

// The host object handed to the plug-in at creation. Indexes run from 0 to imageCount() - 1.
class ExportMgr {
public:
    virtual ~ExportMgr() = default;
    virtual unsigned imageCount() const = 0;
    virtual QString imagePathAtIndex(unsigned index) const = 0;
    virtual QString sourcePathAtIndex(unsigned index) const = 0;
    virtual QSizeF imageSizeAtIndex(unsigned index) const = 0; // pixels, single precision
    virtual uint32_t imageFormatAtIndex(unsigned index) const = 0;
    virtual float imageAspectRatioAtIndex(unsigned index) const = 0; // width / height
    virtual ExportController* exportController() = 0;
};

// Opaque progress record of the host; plug-ins that do not report progress answer null.
struct ExportPluginProgress;

// Adopted by a plug-in's principal class, in the host's declaration order.
// initWithExportImageObj: is the principal class's constructor, reached through the factory.
class ExportPluginProtocol {
public:
    virtual ~ExportPluginProtocol() = default;
    virtual bool handlesMovieFiles() = 0;
    virtual QWidget* settingsView() = 0;
    virtual QWidget* firstView() = 0;
    virtual QWidget* lastView() = 0;
    virtual void viewWillBeActivated() = 0;
    virtual void viewWillBeDeactivated() = 0;
    virtual QString requiredFileType() = 0;
    virtual bool wantsDestinationPrompt() = 0;
    virtual QString getDestinationPath() = 0;
    virtual QString defaultFileName() = 0;
    virtual QString defaultDirectory() = 0;
    virtual bool treatSingleSelectionDifferently() = 0;
    virtual bool validateUserCreatedPath(const QString& path) = 0;
    virtual void clickExport() = 0;
    virtual void startExport(const QString& path) = 0;
    virtual void performExport(const QString& path) = 0;
    virtual ExportPluginProgress* progress() = 0;
    virtual void lockProgress() = 0;
    virtual void unlockProgress() = 0;
    virtual void cancelExport() = 0;
    virtual QString name() = 0;
    virtual QString description() = 0;
};

// Adopted by the box view that frames a plug-in's settings view.
class ExportPluginBoxProtocol {
public:
    virtual ~ExportPluginBoxProtocol() = default;
    virtual bool performKeyEquivalent(QKeyEvent* event) = 0;
};

// Every bundle exports this one factory. It creates the principal class named in Info.json
// (NSPrincipalClass) with the host's export manager and loads its interface; it answers null
// for a class it does not know. The host deletes the result.
extern "C" {
using ExportPluginFactory = ExportPluginProtocol* (*)(const char* principalClass,
                                                      ExportMgr* manager);
}
inline constexpr const char* kExportPluginFactorySymbol = "tessaroCreatePrincipalClass";
