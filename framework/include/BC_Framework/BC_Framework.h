#pragma once

// BC_Framework: the maker's support library. Everything the plug-in may use of it is declared
// in this one header.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <optional>

#define BC_EXPORT __attribute__((visibility("default")))

class BC_ExportFolder;
class QIODevice;
class QProcess;

// ---------------------------------------------------------------------------------------------
// Keychain: one generic-password item per service in the desktop's secret store.

// Statuses, with the Mac's numbers so that callers keep their meaning.
inline constexpr long kBCKeychainSuccess = 0;
inline constexpr long kBCKeychainItemNotFound = -25300;          // no item for this service
inline constexpr long kBCKeychainNotAvailable = -25291;          // no secret store reachable
inline constexpr long kBCKeychainInteractionNotAllowed = -25308; // the collection stays locked
inline constexpr long kBCKeychainDuplicateItem = -25299;         // this service and account exist
inline constexpr long kBCKeychainNoDefaultKeychain = -25307;     // no default collection
inline constexpr long kBCKeychainInternalError = -2070;          // any other failure of the store

struct BC_KeychainResult {
    QString password; // 0: the stored password, empty if it could not be read
    QString account;  // 1: the stored account name, empty if it could not be read
    long status = kBCKeychainItemNotFound; // 2: 0 found, -25300 no item, else the store's error
};

BC_EXPORT int32_t StoreCredentialsInKeychain(const QString& password, const QString& account,
                                             const QString& service);
BC_EXPORT BC_KeychainResult GetUserNameAndPasswordKeychain(const QString& service);
BC_EXPORT int32_t ChangeUserNameAndPasswordKeychain(const QString& password, const QString& account,
                                                    const QString& service);

// ---------------------------------------------------------------------------------------------
// BC_Additions: string, list and object utilities.

inline constexpr uint32_t kCFStringEncodingASCII = 0x0600;
inline constexpr uint32_t kCFStringEncodingUTF8 = 0x08000100;
inline constexpr uint32_t kCFStringEncodingISOLatin1 = 0x0201;

// Percent-encoding: RFC 3986 unreserved characters stay, every other byte of the text in the
// encoding becomes "%XX"; nothing when a character has no form in the encoding.
BC_EXPORT std::optional<QString> urlEncodeWithCFSEncoding_BC(const QString& text,
                                                             uint32_t encoding);
BC_EXPORT std::optional<QString> urlEncode_BC(const QString& text); // ASCII

// A text with three style attributes over its whole length.
struct BC_AttributedString {
    QString text;
    QFont font;             // the system font at the size
    QColor foregroundColor; // blue
    int underlineStyle = 0; // 1: a single line
};
BC_EXPORT BC_AttributedString attributedStringToMimicHyperLinkWithSize(const QString& text,
                                                                       int32_t size);
BC_EXPORT BC_AttributedString attributedStringToMimicHyperLink(const QString& text); // 9 points

// The last string element containing the search text (case-sensitive), or nothing.
BC_EXPORT std::optional<QString> getFirstStringObjectContainingString(const QVariantList& list,
                                                                      const QString& search);
BC_EXPORT bool isString_BC(const QVariant& object);

// ---------------------------------------------------------------------------------------------
// Account authentication result.

struct BC_AuthenticationResult {
    bool success = false; // 0: Google accepted the account and password
    QString message;      // 1: the message for the user
    QString tokenLine;    // 2: on success the reply line beginning with "Auth=", else empty
                          //    (always empty after a sign-in verified over SMTP)
};

// Told wherever Gmail refuses a password: it takes app passwords only.
inline constexpr const char* kBCAppPasswordAdvice =
    "Gmail takes an app password, not your account's normal password: make one in your Google "
    "Account under Security \u2192 2-Step Verification \u2192 App passwords.";

// Told wherever Online Accounts cannot give a token that Gmail takes.
inline constexpr const char* kBCOnlineAccountsAdvice =
    "Online Accounts could not renew access to this account: open Settings \u2192 Online "
    "Accounts and sign in to it there again.";

// An app password as Google shows it, four groups of four ASCII letters with single spaces
// between them ("abcd efgh ijkl mnop"), without its spaces; any other password as typed.
BC_EXPORT QString ungroupedAppPassword(const QString& password);

// ---------------------------------------------------------------------------------------------
// One picture for the resizer: what to read and how large to make it.

struct BC_ResizeRequest {
    QString path;        // the source picture
    float aspect = 1.0f; // width / height, as the host reports it
    float maxSize = 0;   // the longer side of the result, in pixels
    // Once set (from any thread) the resize ends early: nothing is written and nothing logged.
    const std::atomic<bool>* stop = nullptr;
};

// ---------------------------------------------------------------------------------------------
// BC_PluginCore: the framework's service object.

class BC_EXPORT BC_PluginCore : public QObject {
    Q_OBJECT
public:
    BC_PluginCore(); // the maker web name as base identifier
    explicit BC_PluginCore(const QString& baseID);
    ~BC_PluginCore() override;

    void setBaseID(const QString& baseID);
    QString baseID() const;
    void setVersionStringForPlugin(const QString& version);
    QString versionStringForPlugin() const;
    QString versionStringInGoogleFormat() const;

    // Account authentication (blocks the caller, at most the sign-in's time-out for each
    // request). The method is the signin setting's.
    BC_AuthenticationResult authenticateUser(const QString& user, const QString& domain,
                                             const QString& pass, bool saveAuthentication);
    BC_AuthenticationResult authenticateWithGoogleClientLogin(const QString& account,
                                                              const QString& password);
    // Logs in at the SMTP server with AUTH LOGIN and leaves again; sends nothing else.
    BC_AuthenticationResult authenticateWithSmtp(const QString& account, const QString& password);
    // Signs in with the desktop's Online Accounts: an access token for the Google account of this
    // address, verified with AUTH XOAUTH2 at the SMTP server; nothing is stored.
    BC_AuthenticationResult authenticateOnlineAccount(const QString& address);

    // Image resize: the path of the JPEG written, or nothing on failure (logged). One core
    // object may resize several pictures at once, from any threads.
    std::optional<QString> resizeSaveAndReturnPath(const QString& path, float aspect,
                                                   float maxSize);
    std::optional<QString> resizeSaveAndReturnPath(const BC_ResizeRequest& request);
    // Removes every file the resizer of this object has written; the object's destruction
    // does the same. Not while a resize of this object runs.
    void removeExportedFiles();
    // What resizing a picture of these pixel dimensions may hold in memory at its peak.
    static quint64 resizeWorkingSetBytes(QSizeF pixels);
    // The resizer's own threads for each picture, for callers that resize several at once;
    // 0 gives back the library's default of one a core.
    static void setResizeThreadsPerPicture(int threads);

    // Takes location and camera details out of the attachments: GPS, maker notes, camera and
    // lens serial numbers, the owner's name, the camera's make and model; the colour profile,
    // orientation, dates and exposure stay. Files this object wrote are cleaned where they
    // are; any other is first copied into a private folder, never changed itself. Answers the
    // paths to attach, in order, or nothing when a file could not be cleaned (logged). May be
    // called from any thread, as the resizer is.
    std::optional<QStringList> removeLocationAndCameraDetails(const QStringList& paths);

    // Attachment size accounting.
    QString returnFileSizeFormattedForUI(quint64 size) const;
    bool checkOKTotalFileSize(quint64 total);

    // Case-insensitive containment filter over strings; an empty search gives an empty list.
    QStringList filterArray(const QStringList& array, const QString& search) const;

    // External processes, found as resources of the bundle "net.brindlecove.<baseID>".
    // A type other than jar or php, a missing resource or a missing interpreter starts nothing:
    // the exit-value method answers kBCTaskLaunchFailed, the output methods an empty result.
    int32_t executeUsingNSTaskReturnExitValue(const QString& resource, const QString& type,
                                              const QStringList& args);
    void executeUsingNSTaskAsyncReturn(const QString& resource, const QString& type,
                                       const QStringList& args);
    QStringList executeUsingNSTaskReturnOutputArray(const QString& resource, const QString& type,
                                                    const QStringList& args);
    QString executeCurlCommandUsingNSTaskReturnOutputString(const QStringList& args);
    std::optional<QByteArray> availableDataOrError(QIODevice* handle);
    void cancelCurrentTask();
    void setLastExitStatus(int32_t status);
    void clearLastExitStatus();
    int32_t lastExitStatus() const;

public Q_SLOTS:
    void asyncNSTaskDidFinish(int exitCode);

private:
    // Output of a started task: collected by us (merged stdout and stderr), or forwarded to ours.
    enum class TaskOutput { Collected, Forwarded };
    // Starts a task as the current one; null, with the reason logged, when it cannot start.
    QProcess* startTask(const QString& program, const QStringList& arguments, TaskOutput output);
    void adoptTask(QProcess* process);
    void releaseTask(QProcess* process);
    std::optional<QList<QByteArray>> runCollectingOutput(const QString& program,
                                                         const QStringList& arguments);

    QPointer<QProcess> currTask;
    BC_ExportFolder* mExportFolder; // a child: where the resizer writes
    int32_t mLastExitStatus = 0;
    QString mBaseID;
    QString pluginVersion;
};

// Gmail's attachment limit in bytes; a total of exactly this many still fits.
inline constexpr quint64 kBCAttachmentLimit = 20971520;

// Termination status of a process that could not be started (exit codes are 0-255, signals > 0).
inline constexpr int32_t kBCTaskLaunchFailed = -1;

// The maker's web name: plain construction's base identifier and, in lower case, the start of
// the Google-format version string.
inline constexpr const char* kBCMakerWebName = "BrindleCove.net";

// ---------------------------------------------------------------------------------------------
// BC_SimpleContact: a name, an address, and the two as one recipient string.

class BC_EXPORT BC_SimpleContact {
public:
    BC_SimpleContact();
    BC_SimpleContact(const QString& name, const QString& email);

    QString contactName() const { return mContactName; }
    void setContactName(const QString& name) { mContactName = name; }
    QString contactEmail() const { return mContactEmail; }
    void setContactEmail(const QString& email) { mContactEmail = email; }

    void setFullyFormattedContact(); // recomputes the stored display text
    QString fullyFormattedContact() const;

private:
    QString mContactName;
    QString mContactEmail;
    QString mFullyFormattedContact;
};
