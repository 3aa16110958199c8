// Wall time of one `tessaro-export --send` of one 100 KB picture against the local peers (the
// accounts host and the SMTPS server), beside the time the same run spends between its first and
// last network byte. A relay in front of each peer sees every byte as it passes. The difference
// is the program's own cost: start-up, set-up, the scripted steps and the way out; the goal is at
// most 0.4 s.
//
// Two sessions are measured. Without a session bus (a script run by cron or over ssh) set-up
// finds no keyring and ends signed out at once; the script asks for the login sheet. In a desktop
// session with an empty keyring set-up puts up the login sheet itself, 0.2 s later as the
// plug-in's set-up does; that deferral adds to the one after the sign-in button, so 0.4 s of this
// session's own cost are the plug-in's fixed deferrals before the first byte.
//
//   bench_scripted_send [runs]    (default 5 of each; the median run counts)
//
// It runs itself again inside a private session bus with an unlocked, empty keyring; every run
// has a fresh HOME.

#include "support/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kPictureBytes = 100 * 1024;
constexpr int kRunTimeoutMs = 60000;
constexpr double kGoalSeconds = 0.4;
// Set-up's deferral before its login sheet and the one after the sign-in button.
constexpr double kPlugInDeferralsS = 0.4;
constexpr char kInsideBus[] = "--inside-bus";

// When the first and the last byte of any relayed connection passed, on one clock.
struct NetworkSpan {
    const QElapsedTimer* clock = nullptr;
    qint64 firstNs = -1;
    qint64 lastNs = -1;

    void touch() {
        const qint64 now = clock->nsecsElapsed();
        if (firstNs < 0)
            firstNs = now;
        lastNs = now;
    }
};

// Listens on a free port of 127.0.0.1 and passes every connection on to the peer's port, both
// ways, noting each block that passes.
class Relay : public QObject {
public:
    Relay(quint16 peerPort, NetworkSpan* span) : mPeerPort(peerPort), mSpan(span) {
        mServer.listen(QHostAddress::LocalHost);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = mServer.nextPendingConnection())
                pair(client);
        });
    }
    quint16 port() const { return mServer.serverPort(); }

private:
    void pair(QTcpSocket* client) {
        auto* peer = new QTcpSocket(client);
        peer->connectToHost(QHostAddress::LocalHost, mPeerPort);
        // Written before the peer's connection is up, the bytes wait in its buffer.
        const auto pass = [this](QTcpSocket* from, QTcpSocket* to) {
            connect(from, &QTcpSocket::readyRead, to, [this, from, to] {
                mSpan->touch();
                to->write(from->readAll());
            });
            connect(from, &QTcpSocket::disconnected, to, &QTcpSocket::disconnectFromHost);
        };
        pass(client, peer);
        pass(peer, client);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer mServer;
    quint16 mPeerPort;
    NetworkSpan* mSpan;
};

// A JPEG of noise, grown until it holds at least kPictureBytes.
bool writePicture(const QString& path) {
    for (int side = 160;; side += 16) {
        QImage image(side, side, QImage::Format_RGB32);
        QRandomGenerator noise(7);
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = 0xff000000u | (noise.generate() & 0x00ffffffu);
        }
        if (!image.save(path, "JPEG", 85))
            return false;
        if (QFile(path).size() >= kPictureBytes)
            return true;
    }
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Run {
    double wallS = 0;
    double networkS = 0;
    double beforeFirstByteS = 0;
    double afterLastByteS = 0;
    double ownS() const { return wallS - networkS; }
};

// What every run shares: the peers' ports, their certificate authorities, the password file and
// the picture.
struct Setting {
    quint16 accountsPort = 0;
    quint16 smtpPort = 0;
    QString caFile;
    QString passwordFile;
    QString picture;
};

// One run of the program, timed: nothing when it did not end in "Success!".
std::optional<Run> runOnce(const Setting& setting, bool sessionBus, const QElapsedTimer& clock) {
    NetworkSpan span{&clock};
    Relay accountsRelay(setting.accountsPort, &span);
    Relay smtpRelay(setting.smtpPort, &span);

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TESSARO_TIME_SCALE"})
        environment.remove(QLatin1String(name));
    if (!sessionBus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TESSARO_PLUGIN_PATH"), QStringLiteral(TESSARO_PLUGIN_DIR));
    environment.insert(QStringLiteral("TESSARO_CA_FILE"), setting.caFile);
    environment.insert(QStringLiteral("TESSARO_ACCOUNTS_URL"),
                       QStringLiteral("https://127.0.0.1:%1").arg(accountsRelay.port()));
    environment.insert(QStringLiteral("TESSARO_SMTP_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("TESSARO_SMTP_PORT"), QString::number(smtpRelay.port()));
    // Nothing else may leave the machine.
    environment.insert(QStringLiteral("TESSARO_CONTACTS_URL"),
                       QStringLiteral("https://127.0.0.1:9"));
    environment.insert(QStringLiteral("TESSARO_WEBSITE_URL"),
                       QStringLiteral("https://127.0.0.1:9"));

    QProcess host;
    host.setProcessEnvironment(environment);
    QEventLoop wait;
    QObject::connect(&host, &QProcess::finished, &wait, &QEventLoop::quit);
    QObject::connect(&host, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    QTimer::singleShot(kRunTimeoutMs, &wait, &QEventLoop::quit);
    const qint64 startNs = clock.nsecsElapsed();
    host.start(QStringLiteral(TESSARO_EXPORT_BIN),
               {QStringLiteral("--send"), QStringLiteral("--account"), QStringLiteral("tester"),
                QStringLiteral("--domain"), QStringLiteral("example.com"),
                QStringLiteral("--password-file"), setting.passwordFile, QStringLiteral("--to"),
                QStringLiteral("ann@example.org"), QStringLiteral("--subject"),
                QStringLiteral("Benchmark"), QStringLiteral("--message"),
                QStringLiteral("One picture."), setting.picture});
    wait.exec();
    const qint64 endNs = clock.nsecsElapsed();
    if (host.state() != QProcess::NotRunning) {
        host.kill();
        host.waitForFinished();
    }
    if (host.exitStatus() != QProcess::NormalExit || host.exitCode() != 0 || span.firstNs < 0) {
        std::fprintf(stderr, "bench_scripted_send: the run did not succeed (exit %d)\n%s%s",
                     host.exitCode(), host.readAllStandardOutput().constData(),
                     host.readAllStandardError().constData());
        return std::nullopt;
    }
    Run run;
    run.wallS = double(endNs - startNs) / 1e9;
    run.networkS = double(span.lastNs - span.firstNs) / 1e9;
    run.beforeFirstByteS = double(span.firstNs - startNs) / 1e9;
    run.afterLastByteS = double(endNs - span.lastNs) / 1e9;
    return run;
}

// Runs the send `runs` times in one kind of session, printing each run and the medians. Answers
// the median own cost, or nothing when a run failed.
std::optional<double> measure(const Setting& setting, const char* session, bool sessionBus,
                              int runs) {
    QElapsedTimer clock;
    clock.start();
    std::vector<double> wall;
    std::vector<double> network;
    std::vector<double> own;
    std::printf("%s:\n", session);
    for (int i = 0; i < runs; ++i) {
        const std::optional<Run> run = runOnce(setting, sessionBus, clock);
        if (!run)
            return std::nullopt;
        wall.push_back(run->wallS);
        network.push_back(run->networkS);
        own.push_back(run->ownS());
        std::printf("  run %d: wall %.3f s, network %.3f s, own cost %.3f s (%.3f s before the "
                    "first byte, %.3f s after the last)\n",
                    i + 1, run->wallS, run->networkS, run->ownS(), run->beforeFirstByteS,
                    run->afterLastByteS);
    }
    const double ownMedian = median(own);
    std::printf("  median of %d runs: wall %.3f s, network %.3f s, own cost %.3f s\n", runs,
                median(wall), median(network), ownMedian);
    return ownMedian;
}

int runInsideBus(int runs) {
    PeerProcess accounts(QStringLiteral("accounts_server.py"));
    PeerProcess smtp(QStringLiteral("smtp_server.py"));
    if (!accounts.isReady() || !smtp.isReady()) {
        std::fprintf(stderr, "bench_scripted_send: %s%s\n", qPrintable(accounts.errorText()),
                     qPrintable(smtp.errorText()));
        return 1;
    }
    QTemporaryDir work;
    Setting setting;
    setting.accountsPort = accounts.port();
    setting.smtpPort = smtp.port();
    setting.picture = work.filePath(QStringLiteral("IMG_0001.JPG"));
    setting.passwordFile = work.filePath(QStringLiteral("password"));
    setting.caFile = work.filePath(QStringLiteral("peers-ca.pem"));
    QByteArray cas;
    for (const QString& ca : {accounts.caFile(), smtp.caFile()}) {
        QFile file(ca);
        if (file.open(QIODevice::ReadOnly))
            cas += file.readAll();
    }
    if (!writePicture(setting.picture) || !writeFile(setting.passwordFile, "app-password\n") ||
        !writeFile(setting.caFile, cas) ||
        !writeFile(accounts.workFolder() + QStringLiteral("/mode.json"),
                   R"({"mode": "accounts", "accounts": {"tester@example.com": "app-password"}})")) {
        std::fprintf(stderr, "bench_scripted_send: cannot write into %s\n",
                     qPrintable(work.path()));
        return 1;
    }
    std::printf("tessaro-export --send of one %lld KB picture, signing in and sending through "
                "the local peers\n",
                QFile(setting.picture).size() / 1024);

    const std::optional<double> withoutBus =
        measure(setting, "without a session bus (no keyring)", false, runs);
    const std::optional<double> withKeyring = measure(
        setting, "in a session with an empty keyring (set-up shows the login sheet)", true, runs);
    if (!withoutBus || !withKeyring)
        return 1;
    std::printf("goal: own cost at most %.1f s: %s without a session bus; %.3f s with the "
                "keyring, of which %.1f s are set-up's and the sign-in's fixed deferrals\n",
                kGoalSeconds, *withoutBus <= kGoalSeconds ? "met" : "missed", *withKeyring,
                kPlugInDeferralsS);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool inside = arguments.contains(QLatin1String(kInsideBus));
    QStringList rest = arguments.mid(1);
    rest.removeAll(QLatin1String(kInsideBus));
    const int runs = rest.isEmpty() ? 5 : std::max(1, rest.first().toInt());
    if (inside)
        return runInsideBus(runs);

    // A private bus whose keyring daemon unlocks a fresh, empty login keyring and ends with it.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("HOME"), runtime.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess bus;
    bus.setProcessEnvironment(environment);
    bus.setProcessChannelMode(QProcess::ForwardedChannels);
    bus.start(QStringLiteral("/usr/bin/dbus-run-session"),
              {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
               QStringLiteral("printf %s bench | gnome-keyring-daemon --unlock "
                              "--components=secrets >/dev/null 2>&1; exec \"$@\""),
               QStringLiteral("sh"), QCoreApplication::applicationFilePath(),
               QLatin1String(kInsideBus), QString::number(runs)});
    if (!bus.waitForFinished(-1) || bus.exitStatus() != QProcess::NormalExit)
        return 1;
    return bus.exitCode();
}
