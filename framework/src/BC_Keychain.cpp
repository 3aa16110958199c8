#include "BC_Framework/BC_Framework.h"

#include <QByteArray>
#include <QStringDecoder>

// GLib names a struct field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>

#include "core/GObjectPtr.h"
#pragma pop_macro("signals")

#include <memory>

// The keychain over the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC): one item
// per service, with "service" and "account" attributes and the password as the secret. Items are
// found by the service alone, so an item stored by `secret-tool store … service Tessaro account …`
// is found as well.
//
// None of these calls may put up a prompt: the connection refuses every prompt the service asks
// for, so a collection that stays locked comes back as kBCKeychainInteractionNotAllowed instead
// of waiting for an answer nobody may give.

namespace {

const SecretSchema* passwordSchema() {
    static const SecretSchema schema = {"net.brindlecove.tessaro.Password",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Error of a prompt we refused.
GQuark refusedPromptQuark() {
    return g_quark_from_static_string("bc-keychain-prompt-refused");
}

// --- A Secret Service connection that never prompts ---------------------------------------------

struct BCQuietSecretService {
    SecretService parent;
};
struct BCQuietSecretServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(BCQuietSecretService, bc_quiet_secret_service, SECRET_TYPE_SERVICE)

// Tells the service we will not answer, so it does not keep the prompt open.
void dismissPrompt(SecretPrompt* prompt) {
    GVariant* reply =
        g_dbus_proxy_call_sync(G_DBUS_PROXY(prompt), "Dismiss", nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

void setRefusedError(GError** error) {
    g_set_error_literal(error, refusedPromptQuark(), 1, "the secret store asked for a prompt");
}

GVariant* refusePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                           GError** error) {
    dismissPrompt(prompt);
    setRefusedError(error);
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                       GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
    dismissPrompt(prompt);
    GTask* task = g_task_new(self, cancellable, callback, userData);
    GError* error = nullptr;
    setRefusedError(&error);
    g_task_return_error(task, error);
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void bc_quiet_secret_service_class_init(BCQuietSecretServiceClass* klass) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_sync = refusePromptSync;
    service->prompt_async = refusePromptAsync;
    service->prompt_finish = refusePromptFinish;
}

void bc_quiet_secret_service_init(BCQuietSecretService*) {}

// --- Small owners for GLib objects --------------------------------------------------------------

using tessaro::GObjectPtr;

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
    GError** out() {
        g_clear_error(&error);
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
};

struct HashTableUnref {
    void operator()(GHashTable* table) const {
        if (table)
            g_hash_table_unref(table);
    }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const {
        if (value)
            secret_value_unref(value);
    }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// --- Statuses -----------------------------------------------------------------------------------

long statusForError(const GError* error) {
    if (error->domain == refusedPromptQuark())
        return kBCKeychainInteractionNotAllowed;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return kBCKeychainInteractionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return kBCKeychainItemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return kBCKeychainDuplicateItem;
        default:
            return kBCKeychainInternalError;
        }
    }
    // No session bus, a bus that went away, or nobody providing the Secret Service on it.
    if (error->domain == G_IO_ERROR)
        return kBCKeychainNotAvailable;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return kBCKeychainNotAvailable;
        default:
            break;
        }
    }
    return kBCKeychainInternalError;
}

// --- The store ----------------------------------------------------------------------------------

// One connection per call: nothing stale survives a restart of the keyring daemon.
GObjectPtr<SecretService> openService(long* status) {
    (void)SECRET_ERROR; // registers the service's D-Bus error names before the first reply
    GErrorHolder error;
    SecretService* service =
        secret_service_open_sync(bc_quiet_secret_service_get_type(), nullptr,
                                 SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service)
        *status = error ? statusForError(error.error) : kBCKeychainNotAvailable;
    return GObjectPtr<SecretService>(service);
}

HashTablePtr attributesFor(const QByteArray& service, const QByteArray* account = nullptr) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.constData()));
    if (account)
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account->constData()));
    return HashTablePtr(table);
}

// A locked collection looks empty to a search, so "nothing found" only means "no item" when the
// default collection is open.
long notFoundStatus(SecretService* service) {
    GErrorHolder error;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error)
        return statusForError(error.error);
    if (collection && secret_collection_get_locked(collection.get()))
        return kBCKeychainInteractionNotAllowed;
    return kBCKeychainItemNotFound;
}

// The first item the store finds for the attributes (an unlocked one when there is one).
GObjectPtr<SecretItem> findItem(SecretService* service, GHashTable* attributes, long* status) {
    GErrorHolder error;
    ItemListPtr items(secret_service_search_sync(service, passwordSchema(), attributes,
                                                 SECRET_SEARCH_NONE, nullptr, error.out()));
    if (error) {
        *status = statusForError(error.error);
        return {};
    }
    if (!items) {
        *status = notFoundStatus(service);
        return {};
    }
    auto* item = static_cast<SecretItem*>(g_object_ref(items->data));
    if (secret_item_get_locked(item)) {
        g_object_unref(item);
        *status = kBCKeychainInteractionNotAllowed;
        return {};
    }
    *status = kBCKeychainSuccess;
    return GObjectPtr<SecretItem>(item);
}

// Text as it was stored: its UTF-8 bytes; nothing when the bytes are not UTF-8.
std::optional<QString> decodeUtf8(const char* bytes, qsizetype length) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

SecretValuePtr textValue(const QByteArray& utf8) {
    return SecretValuePtr(secret_value_new(utf8.constData(), utf8.size(), "text/plain"));
}

} // namespace

int32_t StoreCredentialsInKeychain(const QString& password, const QString& account,
                                   const QString& service) {
    long status = kBCKeychainSuccess;
    GObjectPtr<SecretService> store = openService(&status);
    if (!store)
        return int32_t(status);

    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();

    // Storing into a locked or missing collection would need a prompt; say so instead.
    {
        GErrorHolder error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            store.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error)
            return int32_t(statusForError(error.error));
        if (!collection)
            return int32_t(kBCKeychainNoDefaultKeychain);
        if (secret_collection_get_locked(collection.get()))
            return int32_t(kBCKeychainInteractionNotAllowed);
    }

    // An item with this service and account already exists: refused, as a keychain does.
    {
        HashTablePtr both = attributesFor(serviceUtf8, &accountUtf8);
        long found = kBCKeychainItemNotFound;
        GObjectPtr<SecretItem> existing = findItem(store.get(), both.get(), &found);
        if (existing)
            return int32_t(kBCKeychainDuplicateItem);
        if (found != kBCKeychainItemNotFound)
            return int32_t(found);
    }

    HashTablePtr attributes = attributesFor(serviceUtf8, &accountUtf8);
    const QByteArray label = QStringLiteral("Tessaro account (%1)").arg(service).toUtf8();
    SecretValuePtr secret = textValue(password.toUtf8());
    GErrorHolder error;
    if (!secret_service_store_sync(store.get(), passwordSchema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.constData(), secret.get(),
                                   nullptr, error.out()))
        return int32_t(error ? statusForError(error.error) : kBCKeychainInternalError);
    return int32_t(kBCKeychainSuccess);
}

BC_KeychainResult GetUserNameAndPasswordKeychain(const QString& service) {
    BC_KeychainResult result;
    GObjectPtr<SecretService> store = openService(&result.status);
    if (!store)
        return result;

    HashTablePtr attributes = attributesFor(service.toUtf8());
    GObjectPtr<SecretItem> item = findItem(store.get(), attributes.get(), &result.status);
    if (!item)
        return result;

    // The status is that of the search: an item whose content cannot be read still counts as
    // found, with both strings empty.
    GErrorHolder error;
    if (!secret_item_load_secret_sync(item.get(), nullptr, error.out()))
        return result;
    SecretValuePtr secret(secret_item_get_secret(item.get()));
    if (!secret)
        return result;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    std::optional<QString> password = decodeUtf8(bytes, qsizetype(length));

    HashTablePtr stored(secret_item_get_attributes(item.get()));
    const auto* accountBytes =
        stored ? static_cast<const char*>(g_hash_table_lookup(stored.get(), "account")) : nullptr;
    std::optional<QString> account =
        accountBytes ? decodeUtf8(accountBytes, qsizetype(qstrlen(accountBytes))) : QString();

    if (password && account) {
        result.password = *password;
        result.account = *account;
    }
    return result;
}

int32_t ChangeUserNameAndPasswordKeychain(const QString& password, const QString& account,
                                          const QString& service) {
    long status = kBCKeychainSuccess;
    GObjectPtr<SecretService> store = openService(&status);
    if (!store)
        return int32_t(status);

    HashTablePtr lookup = attributesFor(service.toUtf8());
    GObjectPtr<SecretItem> item = findItem(store.get(), lookup.get(), &status);
    if (!item)
        return int32_t(status);

    SecretValuePtr secret = textValue(password.toUtf8());
    GErrorHolder error;
    if (!secret_item_set_secret_sync(item.get(), secret.get(), nullptr, error.out()))
        return int32_t(error ? statusForError(error.error) : kBCKeychainInternalError);

    // Keep every other attribute the item carries; only the account changes.
    HashTablePtr attributes(secret_item_get_attributes(item.get()));
    g_hash_table_replace(attributes.get(), g_strdup("account"),
                         g_strdup(account.toUtf8().constData()));
    if (!secret_item_set_attributes_sync(item.get(), nullptr, attributes.get(), nullptr,
                                         error.out()))
        return int32_t(error ? statusForError(error.error) : kBCKeychainInternalError);
    return int32_t(kBCKeychainSuccess);
}
