#include "BC_Framework/BC_Framework.h"

// ClientLogin: filled in with the accounts work.

BC_AuthenticationResult BC_PluginCore::authenticateUser(const QString& user, const QString& domain,
                                                        const QString& pass, bool) {
    if (user.isEmpty() || pass.isEmpty())
        return {false, QStringLiteral("Username or Password was blank"), QString()};
    return authenticateWithGoogleClientLogin(user + QStringLiteral("@") + domain, pass);
}

BC_AuthenticationResult BC_PluginCore::authenticateWithGoogleClientLogin(const QString&,
                                                                         const QString&) {
    return {false, QString(), QString()};
}
