#pragma once

// What every controller test process sets up before anything else runs: its own HOME and
// preferences folder (so tests never share preferences), time constants shortened, the accounts
// host pointed at a closed port on 127.0.0.1 (a sign-in fails at once and nothing leaves the
// machine), and a default mail domain of its own so tests can tell it from typed text.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace controllertest {

inline constexpr const char* kDefaultDomain = "mail.example.org";

// Call first in main(), before the application object and before QSettings is used.
void prepareProcess();

QString homeFolder();
QString preferencesFile(); // $XDG_CONFIG_HOME/net.brindlecove.tessaro.conf

void writePreferencesFile(const QByteArray& contents);
void writePreferences(const QVariantMap& values); // through QSettings, as another program would
void removePreferences();
QVariantMap readPreferences(); // every key of the domain, read through QSettings
QByteArray readPreferencesBytes();

} // namespace controllertest

#define CONTROLLER_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv) {                                                              \
        controllertest::prepareProcess();                                                          \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
