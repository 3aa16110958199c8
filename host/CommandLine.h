#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The program's own name, whatever path it was started by.
inline constexpr const char* kProgramName = "tessaro-export";

// Exit statuses of tessaro-export.
inline constexpr int kExitSuccess = 0; // a scripted send ended in the "Success!" alert
inline constexpr int kExitFailure = 1; // it ended any other way, or ran out of time
inline constexpr int kExitUsage = 2;   // wrong usage, no display, or a picture that cannot be sent

// A scripted send's own bound, so that it never waits forever: fifteen minutes, longer than the
// server's ten minutes to accept a sent message together with the sign-in's, the upload's and
// the contacts fetch's own time-outs. A shorter bound would end the run while the message may
// still be delivered, and a script that tries again would send it twice.
inline constexpr int kScriptedSendTimeoutMs = 15 * 60 * 1000;
inline constexpr int kScriptedSendLongestTimeoutSeconds = 24 * 60 * 60;

struct ScriptedSendOptions {
    std::optional<QString> account;
    std::optional<QString> domain;
    QString password; // read from --password-file; never from the command line
    bool saveAccount = false;
    std::optional<QString> onlineAccount; // an Online Accounts address, in place of the above
    std::optional<QString> to;
    std::optional<QString> subject;
    std::optional<QString> message;
    std::optional<QString> pick;
    std::optional<int> size; // item of the size pop-up, 0 to 8
    bool bcc = false;
    bool removeLocation = false;
    bool shift = false;
    int retry = 0;
    int timeoutMs = 0; // the overall bound
};

struct CommandLine {
    enum class Action { Run, Send, Help, Version, UsageError };
    Action action = Action::Run;
    QStringList pictures;
    ScriptedSendOptions send;
    QString text;  // the help or version text, or what was wrong
    QString usage; // the one-line synopsis, "Usage: tessaro-export [options] [PICTURE…]"

    // Only the picture window needs a display; a scripted send runs offscreen without one.
    bool needsDisplay() const { return action == Action::Run; }
};

// Parses the arguments (the first one is the program). Reads the password file of a scripted
// send; an unreadable one is a usage error.
CommandLine parseCommandLine(const QStringList& arguments);
