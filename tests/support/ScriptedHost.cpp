/*
 * Plays the export host for a TessaroController: answers its questions from the pictures list,
 * gives it a real window and reads the outcome of a sign-in from the widgets on screen. Tests fill
 * pictures, call loadPlugin() and only then signInOutcome(), which uses the loaded plug-in.
 */
#include "support/ScriptedHost.h"

#include "TessaroController.h"
#include "exportplugin/TessaroNames.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

// The layout must exist before loadPlugin(), which adds the settings view through
// window->layout().
ScriptedHost::ScriptedHost() : window(std::make_unique<QWidget>()) {
    window->setObjectName(QStringLiteral("hostWindow"));
    window->resize(640, 480);
    new QVBoxLayout(window.get());
}

// The plug-in goes first, while the host and the window it was given still exist.
ScriptedHost::~ScriptedHost() {
    plugin.reset();
    window.reset();
}

// As in the other lookups, index must be below imageCount(); at() checks this only by assertion.
QString ScriptedHost::imagePathAtIndex(unsigned index) const {
    return pictures.at(index).imagePath;
}

QString ScriptedHost::sourcePathAtIndex(unsigned index) const {
    const ScriptedPicture& picture = pictures.at(index);
    return picture.sourcePath.isEmpty() ? picture.imagePath : picture.sourcePath;
}

QSizeF ScriptedHost::imageSizeAtIndex(unsigned index) const {
    return pictures.at(index).size;
}

uint32_t ScriptedHost::imageFormatAtIndex(unsigned index) const {
    return pictures.at(index).format;
}

float ScriptedHost::imageAspectRatioAtIndex(unsigned index) const {
    return pictures.at(index).aspect();
}

TessaroController* ScriptedHost::loadPlugin(bool activate) {
    plugin = std::make_unique<TessaroController>(this);
    plugin->loadInterface();
    window->layout()->addWidget(plugin->settingsView());
    window->show();
    if (activate)
        plugin->viewWillBeActivated();
    return plugin.get();
}

QList<QMessageBox*> ScriptedHost::visibleAlerts() const {
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            alerts << box;
    }
    return alerts;
}

// Waits up to 20 seconds for either an alert or the signed-in status. The wait's own result is
// dropped because the checks below tell the cases apart: after a timeout with no alert, the count
// is 0 and the "no single" text is returned.
QString ScriptedHost::signInOutcome() {
    TessaroController* c = plugin.get();
    const auto signedIn = [c] {
        return c->mainViewStatusText->text() == QLatin1String(tessaro::kSignedInStatus);
    };
    (void)QTest::qWaitFor([&] { return !visibleAlerts().isEmpty() || signedIn(); }, 20000);
    if (signedIn()) {
        if (!c->progressSheet->isVisible() && visibleAlerts().isEmpty())
            return QString();
        return QStringLiteral("signed in, but a sheet or an alert is still up");
    }
    const QList<QMessageBox*> alerts = visibleAlerts();
    if (alerts.size() != 1 || alerts.first()->text() != QLatin1String("Authentication Failed"))
        return QStringLiteral("no single Authentication Failed alert");
    // Copied before the click, which may close the alert and end its life.
    const QString text = alerts.first()->informativeText();
    alerts.first()->buttons().first()->click();
    return text;
}
