#include "support/ScriptedHost.h"

#include "TessaroController.h"

#include <QApplication>
#include <QMessageBox>
#include <QVBoxLayout>

ScriptedHost::ScriptedHost() : window(std::make_unique<QWidget>()) {
    window->setObjectName(QStringLiteral("hostWindow"));
    window->resize(640, 480);
    new QVBoxLayout(window.get());
}

ScriptedHost::~ScriptedHost() {
    plugin.reset();
    window.reset();
}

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
