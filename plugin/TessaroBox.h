#pragma once

#include "exportplugin/ExportPlugin.h"

#include <QFrame>

// The box that frames the settings view in the host's export dialog. It never claims a key
// equivalent, so Return and Escape reach the dialog.
class TessaroBox : public QFrame, public ExportPluginBoxProtocol {
    Q_OBJECT
public:
    explicit TessaroBox(QWidget* parent = nullptr) : QFrame(parent) {}
    bool performKeyEquivalent(QKeyEvent*) override { return false; }
};
