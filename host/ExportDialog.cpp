/*
 * Shows the plug-ins' views as tabs and passes Export and Cancel on to the plug-in of the current
 * tab. Tab indexes and positions in mPlugins are the same numbers, which pluginAt relies on.
 * mActiveIndex remembers which plug-in was told that its view is active, so that it is also told
 * when that ends. While a plug-in exports it can switch the controls off, and it closes the dialog
 * through cancel.
 */
#include "ExportDialog.h"

#include "exportplugin/HostLocalization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

ExportDialog::ExportDialog(std::vector<LoadedPlugin> plugins, QWidget* parent)
    : QDialog(parent), mPlugins(std::move(plugins)) {
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(hostLocalized("Export"));
    setMinimumWidth(520);

    mTabs = new QTabWidget(this);
    mTabs->setObjectName(QStringLiteral("exportTabs"));
    for (const LoadedPlugin& loaded : mPlugins)
        mTabs->addTab(loaded.plugin->settingsView(), loaded.plugin->name());

    auto* layout = new QVBoxLayout(this);
    if (mPlugins.empty()) {
        auto* none = new QLabel(hostLocalized("No export plug-ins were found."), this);
        none->setObjectName(QStringLiteral("noPluginsText"));
        layout->addWidget(none);
        mTabs->hide();
    }
    layout->addWidget(mTabs);

    mCancelButton = new QPushButton(hostLocalized("Cancel"), this);
    mCancelButton->setObjectName(QStringLiteral("cancelButton"));
    // An auto-default button becomes the default when it gets the focus; without this, Return
    // could press Cancel.
    mCancelButton->setAutoDefault(false);
    mExportButton = new QPushButton(hostLocalized("Export"), this);
    mExportButton->setObjectName(QStringLiteral("exportButton"));
    mExportButton->setDefault(true);
    mExportButton->setEnabled(!mPlugins.empty());
    mExportButton->installEventFilter(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mCancelButton);
    buttons->addWidget(mExportButton);
    layout->addLayout(buttons);

    connect(mExportButton, &QPushButton::clicked, this, &ExportDialog::exportClicked);
    connect(mCancelButton, &QPushButton::clicked, this, &ExportDialog::cancelClicked);
    // Connected after the tabs were added, because the first addTab already emits currentChanged.
    connect(mTabs, &QTabWidget::currentChanged, this, &ExportDialog::currentTabChanged);
}

ExportDialog::~ExportDialog() {
    // The plug-ins delete their views, which takes the tabs away; no tab change reaches them then.
    disconnect(mTabs, nullptr, this, nullptr);
    mPlugins.clear();
}

// Answers null for -1, which stands for no tab as well as for no active plug-in, so callers need
// to test just the pointer.
ExportPluginProtocol* ExportDialog::pluginAt(int index) const {
    return index >= 0 && index < int(mPlugins.size()) ? mPlugins[size_t(index)].plugin.get()
                                                      : nullptr;
}

int ExportDialog::indexOfPlugin(const QString& name) const {
    for (size_t i = 0; i < mPlugins.size(); ++i) {
        if (mPlugins[i].plugin->name() == name)
            return int(i);
    }
    return -1;
}

void ExportDialog::setCurrentPlugin(int index) {
    mTabs->setCurrentIndex(index);
}

void ExportDialog::begin() {
    setControlsEnabled(true);
    if (parentWidget())
        open();
    else
        show();
    activate(mTabs->currentIndex());
}

void ExportDialog::activate(int index) {
    deactivate();
    if (ExportPluginProtocol* plugin = pluginAt(index)) {
        // Set before the call, so that a plug-in that closes the dialog from viewWillBeActivated
        // is still deactivated.
        mActiveIndex = index;
        plugin->viewWillBeActivated();
    }
}

void ExportDialog::deactivate() {
    if (ExportPluginProtocol* plugin = pluginAt(mActiveIndex))
        plugin->viewWillBeDeactivated();
    mActiveIndex = -1;
}

void ExportDialog::currentTabChanged(int index) {
    // While the dialog is hidden a tab change activates nothing; begin does that for the tab then
    // current.
    if (isVisible())
        activate(index);
}

void ExportDialog::setControlsEnabled(bool enabled) {
    mControlsEnabled = enabled;
    mExportButton->setEnabled(enabled && !mPlugins.empty());
    mCancelButton->setEnabled(enabled);
    mTabs->tabBar()->setEnabled(enabled); // the shown plug-in stays while it exports
}

void ExportDialog::disableControls() {
    setControlsEnabled(false);
}

void ExportDialog::enableControls() {
    setControlsEnabled(true);
}

void ExportDialog::cancel(QObject*) {
    // Makes a second call harmless: when the plug-in has already closed the dialog during
    // cancelExport, the call at the end of cancelClicked stops here, and closed is emitted once.
    if (!isVisible())
        return;
    deactivate();
    setControlsEnabled(true);
    // Goes to done directly, since reject is overridden here to act as a press of Cancel and would
    // lead back to this method.
    QDialog::done(QDialog::Rejected);
    Q_EMIT closed();
}

bool ExportDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mExportButton) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // clicked carries no modifiers, so they are noted from the events before it. The event
            // itself is passed on unchanged.
            mPressModifiers = static_cast<QInputEvent*>(event)->modifiers();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ExportDialog::keyPressEvent(QKeyEvent* event) {
    // The plug-in's box may claim a key equivalent before the dialog acts on it.
    if (auto* box = dynamic_cast<ExportPluginBoxProtocol*>(mTabs->currentWidget());
        box && box->performKeyEquivalent(event)) {
        event->accept();
        return;
    }
    mPressModifiers = event->modifiers(); // Return presses Export, the default button
    QDialog::keyPressEvent(event);
}

void ExportDialog::exportClicked() {
    ExportPluginProtocol* plugin = pluginAt(mTabs->currentIndex());
    // Shift counts if it was down at the last noted event or is down now. The note is then
    // cleared, even when nothing is exported, so that it cannot affect a later click.
    const Qt::KeyboardModifiers modifiers = mPressModifiers | QGuiApplication::keyboardModifiers();
    mPressModifiers = {};
    if (!plugin || !mControlsEnabled)
        return;
    // The property holds just for the length of startExport, so a plug-in has to read it before
    // that call returns.
    qApp->setProperty(tessaro::kShiftHeldProperty, modifiers.testFlag(Qt::ShiftModifier));
    plugin->startExport(plugin->getDestinationPath());
    qApp->setProperty(tessaro::kShiftHeldProperty, false);
}

void ExportDialog::cancelClicked() {
    if (!mControlsEnabled)
        return;
    if (ExportPluginProtocol* plugin = pluginAt(mTabs->currentIndex()))
        plugin->cancelExport(); // the plug-in closes the dialog through cancel:
    cancel(nullptr);            // and a plug-in that does not still sees it close
}

void ExportDialog::reject() {
    // With the controls off nothing happens and the dialog stays open, since QDialog::reject is
    // not called.
    if (mControlsEnabled)
        cancelClicked();
}
