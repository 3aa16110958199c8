#pragma once

#include "PluginLoader.h"

#include "exportplugin/ExportPlugin.h"
#include "exportplugin/TessaroNames.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTabWidget;

// The export dialog: one tab per plug-in (titled with its name), Export and Cancel. It is the
// plug-ins' export controller. It owns the plug-ins, and with them their views.
class ExportDialog : public QDialog, public ExportController {
    Q_OBJECT
public:
    explicit ExportDialog(std::vector<LoadedPlugin> plugins, QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Shows the dialog (window-modal on its parent, if any) and activates the current tab.
    void begin();

    // ExportController
    void disableControls() override;
    void enableControls() override;
    void cancel(QObject* sender) override;

    bool controlsEnabled() const { return mControlsEnabled; }
    int pluginCount() const { return int(mPlugins.size()); }
    ExportPluginProtocol* pluginAt(int index) const;
    int indexOfPlugin(const QString& name) const; // -1 when no plug-in has this name
    void setCurrentPlugin(int index);
    QPushButton* exportButton() const { return mExportButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

Q_SIGNALS:
    // The dialog has closed: by a plug-in's cancel: or by Cancel.
    void closed();

protected:
    // Escape and the window's close button act as Cancel, and not while the controls are off.
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void exportClicked();
    void cancelClicked();
    void currentTabChanged(int index);
    void activate(int index);
    void deactivate();
    void setControlsEnabled(bool enabled);

    std::vector<LoadedPlugin> mPlugins;
    QTabWidget* mTabs = nullptr;
    QPushButton* mExportButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    int mActiveIndex = -1;
    bool mControlsEnabled = true;
    Qt::KeyboardModifiers mPressModifiers; // of the event that pressed Export
};
