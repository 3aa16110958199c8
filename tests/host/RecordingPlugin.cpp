// A small export plug-in for the host's tests. It writes every protocol call it receives into
// its settings view's "calls" property, so a test sees what the host did and in which order.
// Its box claims the key equivalents listed in the view's "claimedKeys" property.

#include "exportplugin/ExportPlugin.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariant>

#include <cstring>

namespace {

class RecordingBox : public QWidget, public ExportPluginBoxProtocol {
public:
    RecordingBox() {
        setObjectName(QStringLiteral("recordingView"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Recording"), this));
    }
    bool performKeyEquivalent(QKeyEvent* event) override {
        return property("claimedKeys").toList().contains(QVariant(event->key()));
    }
};

class RecordingPlugin : public ExportPluginProtocol {
public:
    explicit RecordingPlugin(ExportMgr* manager) : mManager(manager), mView(new RecordingBox) {}
    ~RecordingPlugin() override { delete mView.data(); }

    bool handlesMovieFiles() override { return false; }
    QWidget* settingsView() override { return mView; }
    QWidget* firstView() override { return nullptr; }
    QWidget* lastView() override { return nullptr; }
    void viewWillBeActivated() override { record(QStringLiteral("activated")); }
    void viewWillBeDeactivated() override { record(QStringLiteral("deactivated")); }
    QString requiredFileType() override { return QString(); }
    bool wantsDestinationPrompt() override { return false; }
    QString getDestinationPath() override { return QStringLiteral("/destination/of/recording"); }
    QString defaultFileName() override { return QString(); }
    QString defaultDirectory() override { return QString(); }
    bool treatSingleSelectionDifferently() override { return false; }
    bool validateUserCreatedPath(const QString&) override { return true; }
    void clickExport() override {}
    void startExport(const QString& path) override {
        const bool shift = qApp->property("tessaroShiftHeld").toBool();
        record(QStringLiteral("startExport %1 shift=%2 images=%3")
                   .arg(path, shift ? QStringLiteral("yes") : QStringLiteral("no"))
                   .arg(mManager->imageCount()));
        if (mView->property("disableOnExport").toBool())
            mManager->exportController()->disableControls();
    }
    void performExport(const QString&) override {}
    ExportPluginProgress* progress() override { return nullptr; }
    void lockProgress() override {}
    void unlockProgress() override {}
    void cancelExport() override {
        record(QStringLiteral("cancelExport"));
        if (!mView->property("keepOpenOnCancel").toBool())
            mManager->exportController()->cancel(nullptr);
    }
    QString name() override { return QStringLiteral("Recording"); }
    QString description() override { return QStringLiteral("Records the host's calls."); }

private:
    void record(const QString& call) {
        QStringList calls = mView->property("calls").toStringList();
        calls << call;
        mView->setProperty("calls", calls);
    }

    ExportMgr* mManager;
    QPointer<QWidget> mView;
};

} // namespace

#ifndef RECORDING_WITHOUT_FACTORY
extern "C" __attribute__((visibility("default"))) ExportPluginProtocol*
tessaroCreatePrincipalClass(const char* principalClass, ExportMgr* manager) {
    if (!principalClass || std::strcmp(principalClass, "RecordingPlugin") != 0)
        return nullptr;
    return new RecordingPlugin(manager);
}
#else
extern "C" __attribute__((visibility("default"))) int recordingWithoutFactory() {
    return 1;
}
#endif
