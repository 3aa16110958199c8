/*
 * Turns the program's arguments into a CommandLine value and leaves printing and exiting to the
 * caller. parseCommandLine owns the QCommandLineParser and lends it to parseWith, which registers
 * the options, parses, and then looks at help, version, the need for --send and last the values of
 * the send options. The first problem found ends this with a UsageError carrying its text. The
 * one-line usage is taken from the same parser afterwards, so it is filled in for every outcome.
 */
#include "CommandLine.h"

#include "core/Settings.h"
#include "exportplugin/HostLocalization.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cmath>

namespace {

// The help of --size and its error message spell out "0 to 8", so they have to change together
// with this number.
constexpr int kLastSizeItem = 8;

struct SendOption {
    const char* name;
    const char* valueName; // nullptr: a switch
    const char* description;
};

// Two loops in parseWith walk this table: one registers each entry, the other refuses it when
// --send is missing. A new entry gets both, but its value still has to be read in parseWith under
// the same name, or the option is accepted and ignored.
const SendOption kSendOptions[] = {
    {"account", "NAME",
     "Sign in as NAME, your e-mail address up to the @, when Tessaro asks who you are. An "
     "account kept in the keyring signs in by itself; without --account a sign-in that is "
     "asked for is cancelled."},
    {"domain", "DOMAIN",
     "The part of your e-mail address after the @ (without it, the default mail domain, "
     "gmail.com)."},
    {"password-file", "FILE",
     "File whose first line is the password (for Gmail, an app password). A password is never "
     "taken from the command line."},
    {"save-account", nullptr, "Keep the account in the keyring after signing in."},
    {"online-account", "ADDRESS",
     "Sign in with this Google account of the desktop's Online Accounts, without a password."},
    {"to", "TEXT", "Recipients, as typed into the recipient field."},
    {"subject", "TEXT", "Subject, as typed."},
    {"message", "TEXT", "Message, as typed."},
    {"size", "INDEX", "Picture size: item 0 to 8 of the size menu."},
    {"bcc", nullptr, "Send the other recipients blind copies."},
    {"remove-location", nullptr,
     "Tick \"Remove location and camera details\": the pictures are sent without where they "
     "were taken, which camera took them, its serial numbers or the owner's name."},
    {"shift", nullptr,
     "Hold Shift while pressing Export, as you would to find out why a send fails: each step "
     "of the talk with the mail server is written to the system log (never the password)."},
    {"retry", "N", "Answer \"Try Again\" up to N times, then \"Quit\" (default 0)."},
    {"pick", "TEXT", "Before Export, add every contact that a search for TEXT shows."},
    {"timeout", "SECONDS", "Give up after this long (default 900)."},
};

// QCommandLineParser names the program by the path it was started with; the help names it by
// its own name.
QString helpTextNamed(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const QString startedAs =
        QCoreApplication::instance() ? QCoreApplication::arguments().value(0) : QString();
    // Just the usage line, the first one, is changed, so a description that contains the same text
    // stays as it is. Started as ./tessaro-export, "Usage: ./tessaro-export [options]" becomes
    // "Usage: tessaro-export [options]". With no application object the position is -1 and the
    // text is returned unchanged.
    const qsizetype at = startedAs.isEmpty() ? -1 : text.indexOf(startedAs);
    if (at >= 0 && at < text.indexOf(QLatin1Char('\n')))
        text.replace(at, startedAs.size(), QLatin1String(kProgramName));
    return text;
}

// Keeps an option that was not given apart from one given an empty value: --subject "" answers an
// empty string, no --subject answers nullopt. Given twice, the last value counts.
std::optional<QString> valueOf(const QCommandLineParser& parser, const char* name) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    return parser.value(QLatin1String(name));
}

// The password is the file's first line, without its line break.
std::optional<QString> readPasswordFile(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = hostLocalized("cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray line = file.readLine();
    // The order matters for Windows line ends: "abc\r\n" loses the \n first, and then the \r
    // stands at the end to be cut. Spaces are kept, and an empty file gives an empty password, not
    // a failure.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

CommandLine parseWith(QCommandLineParser& parser, const QStringList& arguments) {
    parser.setApplicationDescription(hostLocalized(
        "Shows the pictures and the export dialog of the installed export plug-ins; this needs "
        "a display.\n"
        "With --send, sends the pictures through the Tessaro plug-in's widgets, as a person "
        "would, with or without a display, printing every alert as a line "
        "\"ALERT <title> | <message>\"; exits 0 after \"Success!\", 1 otherwise, 2 for wrong "
        "usage or a picture that cannot be sent."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption send(QStringLiteral("send"),
                                  hostLocalized("Send the pictures with the Tessaro plug-in."));
    parser.addOption(send);
    for (const SendOption& option : kSendOptions) {
        parser.addOption(option.valueName ? QCommandLineOption(QLatin1String(option.name),
                                                               hostLocalized(option.description),
                                                               QLatin1String(option.valueName))
                                          : QCommandLineOption(QLatin1String(option.name),
                                                               hostLocalized(option.description)));
    }
    parser.addPositionalArgument(QStringLiteral("pictures"),
                                 hostLocalized("Picture files, as paths or file:// addresses."),
                                 QStringLiteral("[PICTURE…]"));

    // Starts from a fresh CommandLine, so pictures and send options gathered before the error are
    // not passed on.
    const auto usageError = [](const QString& why) {
        CommandLine result;
        result.action = CommandLine::Action::UsageError;
        result.text = why;
        return result;
    };
    // parse just reports a problem, while QCommandLineParser::process would print it and exit the
    // program from here.
    if (!parser.parse(arguments)) {
        QString why = parser.errorText();
        if (parser.unknownOptionNames().contains(QStringLiteral("password")))
            why += QLatin1Char(' ') +
                   hostLocalized("The password is only read from a file: --password-file FILE.");
        return usageError(why);
    }

    CommandLine result;
    // --help-all comes with the help option; Qt's own options are not taken here, so it shows
    // the same help.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Help wins over --version and over values refused further down, such as --size 99; an
        // unknown option has already ended in a usage error.
        result.action = CommandLine::Action::Help;
        result.text = helpTextNamed(parser);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text =
            QLatin1String(kProgramName) + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        return result;
    }
    result.pictures = parser.positionalArguments();

    if (!parser.isSet(send)) {
        // The option named is the first in the table's order, not the first typed: "--to x
        // --account y" reports --account.
        for (const SendOption& option : kSendOptions) {
            if (parser.isSet(QLatin1String(option.name)))
                return usageError(
                    hostLocalized("--%1 needs --send.").arg(QLatin1String(option.name)));
        }
        result.action = CommandLine::Action::Run;
        return result;
    }

    result.action = CommandLine::Action::Send;
    if (result.pictures.isEmpty())
        return usageError(hostLocalized("--send needs at least one picture."));

    ScriptedSendOptions& options = result.send;
    options.account = valueOf(parser, "account");
    options.domain = valueOf(parser, "domain");
    options.saveAccount = parser.isSet(QStringLiteral("save-account"));
    options.to = valueOf(parser, "to");
    options.subject = valueOf(parser, "subject");
    options.message = valueOf(parser, "message");
    options.pick = valueOf(parser, "pick");
    options.bcc = parser.isSet(QStringLiteral("bcc"));
    options.removeLocation = parser.isSet(QStringLiteral("remove-location"));
    options.shift = parser.isSet(QStringLiteral("shift"));

    options.onlineAccount = valueOf(parser, "online-account");
    // Two tests together keep --online-account apart from the mail account options: this one
    // refuses --account and --password-file, and the loop below refuses --domain and
    // --save-account, since --account is then missing.
    if (options.onlineAccount && (options.account || parser.isSet(QStringLiteral("password-file"))))
        return usageError(
            hostLocalized("--online-account goes in place of --account and --password-file."));
    if (!options.account) {
        for (const char* name : {"domain", "password-file", "save-account"}) {
            if (parser.isSet(QLatin1String(name)))
                return usageError(hostLocalized("--%1 needs --account.").arg(QLatin1String(name)));
        }
    }
    if (const std::optional<QString> file = valueOf(parser, "password-file")) {
        QString why;
        const std::optional<QString> password = readPasswordFile(*file, &why);
        if (!password)
            return usageError(why);
        options.password = *password;
    }
    if (const std::optional<QString> size = valueOf(parser, "size")) {
        bool ok = false;
        const int index = size->toInt(&ok);
        // toInt answers 0 for text that is no number; without the test of ok, "large" would pass
        // as item 0.
        if (!ok || index < 0 || index > kLastSizeItem)
            return usageError(
                hostLocalized("--size takes an item number from 0 to 8, not “%1”.").arg(*size));
        options.size = index;
    }
    if (const std::optional<QString> retry = valueOf(parser, "retry")) {
        bool ok = false;
        const int count = retry->toInt(&ok);
        if (!ok || count < 0)
            return usageError(
                hostLocalized("--retry takes a count of 0 or more, not “%1”.").arg(*retry));
        options.retry = count;
    }
    options.timeoutMs = tessaro::scaledMilliseconds(kScriptedSendTimeoutMs);
    if (const std::optional<QString> timeout = valueOf(parser, "timeout")) {
        bool ok = false;
        const double seconds = timeout->toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 ||
            seconds > kScriptedSendLongestTimeoutSeconds)
            return usageError(
                hostLocalized(
                    "--timeout takes a number of seconds above 0 and up to 86400, not “%1”.")
                    .arg(*timeout));
        // The value replaces the default and is not scaled. 1.5 gives 1500, and 0.0004 rounds to 0
        // and is raised to 1, so the bound stays above 0. The largest, 86400, gives 86,400,000,
        // which fits an int.
        options.timeoutMs = qMax(1, int(std::lround(seconds * 1000.0)));
    }
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    CommandLine result = parseWith(parser, arguments);
    // Has to follow parseWith, which gives the parser the picture argument that this line of the
    // help names.
    result.usage = helpTextNamed(parser).section(QLatin1Char('\n'), 0, 0);
    return result;
}
