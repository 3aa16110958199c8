/*
 * Runs the program once its command line is parsed, either as a scripted send or with the picture
 * window. runHost loads the plug-ins with the export manager, logs what went wrong, and hands
 * selection, manager and plug-ins to one of two functions. Each moves the plug-ins into an
 * ExportDialog, makes that dialog the manager's controller before it begins, and runs the event
 * loop, whose result is the exit status.
 */
#include "HostApp.h"

#include "CommandLine.h"
#include "ExportDialog.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PictureWindow.h"
#include "PluginLoader.h"
#include "ScriptedSend.h"

#include "core/Settings.h"
#include "core/SystemLog.h"
#include "exportplugin/HostLocalization.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

void printError(const QString& text) {
    const QByteArray bytes =
        (QStringLiteral("tessaro-export: ") + text + QLatin1Char('\n')).toUtf8();
    std::fputs(bytes.constData(), stderr);
    std::fflush(stderr);
}

int runScriptedSend(const CommandLine& commandLine, PictureSelection& selection,
                    HostExportManager& manager, PluginLoadResult loaded) {
    // Its bound holds from here: a picture that cannot be opened must not outlast it.
    ScriptedSend send(commandLine.send);
    for (const QString& message : selection.add(commandLine.pictures))
        printError(message);
    if (selection.isEmpty()) {
        printError(hostLocalized("none of the files is a picture that can be sent."));
        return kExitFailure;
    }
    ExportDialog dialog(std::move(loaded.plugins));
    manager.setExportController(&dialog);
    const int tab = dialog.indexOfPlugin(QStringLiteral("Tessaro"));
    if (tab < 0) {
        printError(hostLocalized("the Tessaro plug-in is not loaded (looked in %1).")
                       .arg(tessaro::pluginSearchFolders().join(QStringLiteral(", "))));
        return kExitFailure;
    }
    // Chosen before begin, so that begin activates this plug-in's view and no other.
    dialog.setCurrentPlugin(tab);
    dialog.begin();
    // The script decides the exit status: the dialog closing after "Quit" must not end the
    // program as a success before the script has seen it.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&send, &ScriptedSend::finished, qApp,
                     [](int status) { QCoreApplication::exit(status); });
    send.start(&dialog, dialog.pluginAt(tab)->settingsView());
    const int status = QApplication::exec();
    manager.setExportController(nullptr);
    return status;
}

int runInteractive(const CommandLine& commandLine, PictureSelection& selection,
                   HostExportManager& manager, PluginLoadResult loaded) {
    const QStringList leftOut = selection.add(commandLine.pictures);
    // Started with pictures, the host serves one export: it quits when the dialog closes.
    const bool oneExport = !selection.isEmpty();

    PictureWindow window(&selection);
    auto dialog = std::make_unique<ExportDialog>(std::move(loaded.plugins), &window);
    manager.setExportController(dialog.get());
    window.setExportDialog(dialog.get());
    window.show();
    // Queued, so that the plug-in call that closed the dialog can return before the program quits.
    // A quit requested before exec would be lost, while a queued one waits for the event loop.
    if (oneExport)
        QObject::connect(dialog.get(), &ExportDialog::closed, qApp, &QCoreApplication::quit,
                         Qt::QueuedConnection);

    QStringList problems = leftOut + loaded.errors;
    // Asks the dialog, because loaded.plugins was moved into it; loaded.errors was not moved and
    // is still whole.
    if (dialog->pluginCount() == 0)
        problems << hostLocalized("No export plug-ins were found in %1.")
                        .arg(tessaro::pluginSearchFolders().join(QStringLiteral(", ")));
    QMessageBox* shown =
        showMessages(&window, problems, hostLocalized("Not everything could be loaded."));
    // With one good picture and one left out, the message box comes first and its closing begins
    // the dialog. With no usable picture, neither branch begins it.
    if (oneExport && shown) // the dialog follows once the message has been read
        QObject::connect(shown, &QDialog::finished, dialog.get(), &ExportDialog::begin,
                         Qt::QueuedConnection);
    else if (oneExport)
        dialog->begin();

    const int status = QApplication::exec();
    manager.setExportController(nullptr);
    // The dialog belongs to this pointer and is also a child of the window. Destroying it first
    // takes it off the window's list of children, so it is not deleted twice.
    dialog.reset();
    return status;
}

} // namespace

// The order of declaration matters: the manager points to the selection and the plug-ins are
// loaded with the manager, so each has to outlive what comes after it.
int runHost(const CommandLine& commandLine) {
    PictureSelection selection;
    HostExportManager manager(&selection);
    PluginLoadResult loaded = loadPlugins(tessaro::pluginSearchFolders(), &manager);
    for (const QString& error : loaded.errors)
        tessaro::logLine(QStringLiteral("tessaro-export: ") + error);
    for (const QString& skipped : loaded.notes)
        tessaro::logLine(QStringLiteral("tessaro-export: ") + skipped);

    if (commandLine.action == CommandLine::Action::Send)
        return runScriptedSend(commandLine, selection, manager, std::move(loaded));
    return runInteractive(commandLine, selection, manager, std::move(loaded));
}
