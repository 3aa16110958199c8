#pragma once

// A scripted export host for controller tests: a fixed picture list with known sizes and formats,
// an export controller that records what the plug-in asked of it, and a host window that holds
// the plug-in's settings view, so sheets and alert sheets have a window to hang on.

#include "exportplugin/ExportPlugin.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

class QMessageBox;
class TessaroController;

struct ScriptedPicture {
    QString imagePath;
    QString sourcePath; // empty: the image path
    QSizeF size;
    uint32_t format = kImageFormatJPEG;
    float aspect() const { return size.height() > 0 ? float(size.width() / size.height()) : 0.0f; }
};

class ScriptedExportController : public ExportController {
public:
    void disableControls() override {
        ++disableCount;
        controlsEnabled = false;
    }
    void enableControls() override {
        ++enableCount;
        controlsEnabled = true;
    }
    void cancel(QObject*) override { ++cancelCount; }

    int disableCount = 0;
    int enableCount = 0;
    int cancelCount = 0;
    bool controlsEnabled = true;
};

class ScriptedHost : public ExportMgr {
public:
    ScriptedHost();
    ~ScriptedHost() override;

    unsigned imageCount() const override { return unsigned(pictures.size()); }
    QString imagePathAtIndex(unsigned index) const override;
    QString sourcePathAtIndex(unsigned index) const override;
    QSizeF imageSizeAtIndex(unsigned index) const override;
    uint32_t imageFormatAtIndex(unsigned index) const override;
    float imageAspectRatioAtIndex(unsigned index) const override;
    ExportController* exportController() override { return &controller; }

    // Creates the plug-in controller with its interface, puts its settings view into the host
    // window, shows the window and activates the view once (set-up runs).
    TessaroController* loadPlugin(bool activate = true);

    // The visible alert sheets and alerts of the window, newest last.
    QList<QMessageBox*> visibleAlerts() const;
    // Waits for the end of a sign-in: empty once signed in with nothing left on screen;
    // otherwise the text of the one "Authentication Failed" alert, whose OK it presses, or what
    // else went wrong.
    QString signInOutcome();

    QVector<ScriptedPicture> pictures;
    ScriptedExportController controller;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TessaroController> plugin;
};
