// tessaro-export: the photo export host. It shows the pictures named on its command line (or
// added later), loads the export plug-ins and opens their export dialog; with --send it drives
// the Tessaro plug-in through that dialog by itself.

#include "CommandLine.h"
#include "HostApp.h"
#include "HostTranslator.h"

#include "exportplugin/HostLocalization.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // A scripted send started where there is no display (cron, a service) runs offscreen
    // rather than failing to connect to one; so do --help and --version, which show no window.
    const bool windowless = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--send") == 0 || std::strcmp(argument, "--help") == 0 ||
               std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--version") == 0 ||
               std::strcmp(argument, "-v") == 0;
    });
    if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaro-export"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARO_VERSION));
    installHostTranslator();

    const CommandLine commandLine = parseCommandLine(QApplication::arguments());
    switch (commandLine.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs((commandLine.text + QLatin1Char('\n')).toUtf8().constData(), stdout);
        return kExitSuccess;
    case CommandLine::Action::UsageError:
        std::fputs(QStringLiteral("tessaro-export: %1\ntessaro-export: %2\n")
                       .arg(commandLine.text, hostLocalized("see tessaro-export --help."))
                       .toUtf8()
                       .constData(),
                   stderr);
        return kExitUsage;
    case CommandLine::Action::Run:
    case CommandLine::Action::Send:
        break;
    }
    return runHost(commandLine);
}
