// tessaro-export: the photo export host. It shows the pictures named on its command line (or
// added later), loads the export plug-ins and opens their export dialog; with --send it drives
// the Tessaro plug-in through that dialog by itself.

#include "CommandLine.h"
#include "HostApp.h"
#include "HostTranslator.h"
#include "QtMessageFilter.h"

#include "exportplugin/HostLocalization.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

void nameApplication() {
    QCoreApplication::setApplicationName(QLatin1String(kProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARO_VERSION));
}

// Whether Qt has somewhere to show windows. A platform chosen by the user is taken at its word.
bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void printTo(FILE* stream, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
}

// The answers that need no window: help, version, wrong usage, and a window asked for where
// there is no display. Nothing when the host is to run.
std::optional<int> answerWithoutWindow(const CommandLine& commandLine) {
    const QString program = QLatin1String(kProgramName);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        printTo(stdout, commandLine.text);
        return kExitSuccess;
    case CommandLine::Action::UsageError:
        printTo(stderr, QStringLiteral("%1: %2\n%3\n%1: %4")
                            .arg(program, commandLine.text, commandLine.usage,
                                 hostLocalized("see tessaro-export --help.")));
        return kExitUsage;
    case CommandLine::Action::Run:
    case CommandLine::Action::Send:
        break;
    }
    if (commandLine.needsDisplay() && !displayAvailable()) {
        printTo(stderr, program + QStringLiteral(": ") +
                            hostLocalized("no display; use --send to send without one"));
        return kExitUsage;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    installQtMessageFilter();

    // The command line is read and answered before anything needs a display, so that wrong
    // usage gets its usage text wherever the program runs.
    CommandLine commandLine;
    {
        QCoreApplication reader(argc, argv);
        nameApplication();
        installHostTranslator();
        commandLine = parseCommandLine(QCoreApplication::arguments());
        if (const std::optional<int> status = answerWithoutWindow(commandLine))
            return *status;
    }

    // A scripted send started where there is no display (cron, a service) runs offscreen.
    if (!displayAvailable())
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    nameApplication();
    // Lets the desktop match the windows to the menu entry and its icon (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.brindlecove.Tessaro"));
    installHostTranslator();
    return runHost(commandLine);
}
