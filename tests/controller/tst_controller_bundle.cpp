// The built bundle as the host loads it: the factory creates the principal class, and
// awakeFromNib shows the version of the bundle that holds the controller.

#include "exportplugin/ExportPlugin.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <dlfcn.h>

namespace {

class EmptyExportController : public ExportController {
public:
    void disableControls() override {}
    void enableControls() override {}
    void cancel(QObject*) override {}
};

// The smallest host the factory accepts: it has no pictures, and the other answers are empty or
// zero. The controller is a member, so the pointer handed out is valid as long as the host lives.
class EmptyHost : public ExportMgr {
public:
    unsigned imageCount() const override { return 0; }
    QString imagePathAtIndex(unsigned) const override { return {}; }
    QString sourcePathAtIndex(unsigned) const override { return {}; }
    QSizeF imageSizeAtIndex(unsigned) const override { return {}; }
    uint32_t imageFormatAtIndex(unsigned) const override { return 0; }
    float imageAspectRatioAtIndex(unsigned) const override { return 0; }
    ExportController* exportController() override { return &controller; }
    EmptyExportController controller;
};

} // namespace

class BundleTest : public QObject {
    Q_OBJECT
    void* handle = nullptr;

private slots:
    void initTestCase() {
        // RTLD_NOW resolves all symbols during loading, so a missing function fails here and not
        // halfway through a test. RTLD_LOCAL keeps the bundle's symbols out of the global scope,
        // so the factory is looked up through the handle.
        handle = dlopen(TESSARO_BUNDLE_DIR "/Tessaro.so", RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, dlerror());
    }

    void principalClassShowsTheBundleVersion() {
        QFile info(QStringLiteral(TESSARO_BUNDLE_DIR "/Info.json"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QJsonObject dictionary = QJsonDocument::fromJson(info.readAll()).object();
        const QString version = dictionary.value(QStringLiteral("CFBundleVersion")).toString();
        QVERIFY(!version.isEmpty());

        auto factory =
            reinterpret_cast<ExportPluginFactory>(dlsym(handle, kExportPluginFactorySymbol));
        QVERIFY(factory);
        // Declared before the plug-in so that it is destroyed after it; the plug-in is given a
        // pointer to this host.
        EmptyHost host;
        // An unknown class name must give null, not some default plug-in.
        QCOMPARE(factory("SomethingElse", &host), nullptr);
        std::unique_ptr<ExportPluginProtocol> plugin(factory(
            dictionary.value(QStringLiteral("NSPrincipalClass")).toString().toUtf8(), &host));
        QVERIFY(plugin);
        QCOMPARE(plugin->name(), QStringLiteral("Tessaro"));
        auto* versionText =
            plugin->settingsView()->findChild<QLabel*>(QStringLiteral("mainViewVersionText"));
        QVERIFY(versionText);
        // The expected text is built from Info.json, so a new version number needs no change here:
        // 1.2 would have to show as Tessaro v1.2.
        QCOMPARE(versionText->text(), QStringLiteral("Tessaro v") + version);
        auto* website =
            plugin->settingsView()->findChild<QPushButton*>(QStringLiteral("websiteButton"));
        QVERIFY(website);
        QVERIFY(website->font().underline());
    }
};

QTEST_MAIN(BundleTest)
#include "tst_controller_bundle.moc"
