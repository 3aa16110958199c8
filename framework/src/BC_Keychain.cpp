#include "BC_Framework/BC_Framework.h"

// Secret Service store: filled in with the accounts work. Until then nothing is stored.

int32_t StoreCredentialsInKeychain(const QString&, const QString&, const QString&) {
    return int32_t(kBCKeychainNotAvailable);
}

BC_KeychainResult GetUserNameAndPasswordKeychain(const QString&) {
    return BC_KeychainResult{QString(), QString(), kBCKeychainItemNotFound};
}

int32_t ChangeUserNameAndPasswordKeychain(const QString&, const QString&, const QString&) {
    return int32_t(kBCKeychainNotAvailable);
}
