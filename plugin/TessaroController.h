#pragma once

#include "BC_PluginController.h"
#include "MailerArguments.h"
#include "PicturePreparation.h"
#include "SendProgress.h"
#include "Sheet.h"
#include "core/Settings.h"
#include "exportplugin/ExportPlugin.h"

#include <BC_Framework/BC_Framework.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class BC_ContactsController;
class BC_Mailer;
class ProgressIndicator;
class QCheckBox;
class QDate;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class TessaroBox;

namespace tessaro {
class OnlineAccounts;
struct OnlineMailAccount;
} // namespace tessaro

namespace Ui {
class TessaroSettingsView;
class TessaroLoginSheet;
class TessaroProgressSheet;
} // namespace Ui

// The plug-in's principal class: answers the host protocol, owns the plug-in's state, runs the
// export, the sign-in, the progress sheet, the send results and the contacts glue.
class TessaroController : public QObject, public ExportPluginProtocol, public BC_PluginController {
    Q_OBJECT
public:
    // initWithExportImageObj:
    explicit TessaroController(ExportMgr* exportManager);
    ~TessaroController() override;

    // Loads the interface files (outlets connected) and runs awakeFromNib.
    void loadInterface();

    // ExportPluginProtocol
    bool handlesMovieFiles() override;
    QWidget* settingsView() override;
    QWidget* firstView() override;
    QWidget* lastView() override;
    void viewWillBeActivated() override;
    void viewWillBeDeactivated() override;
    QString requiredFileType() override;
    bool wantsDestinationPrompt() override;
    QString getDestinationPath() override;
    QString defaultFileName() override;
    QString defaultDirectory() override;
    bool treatSingleSelectionDifferently() override;
    bool validateUserCreatedPath(const QString& path) override;
    void clickExport() override;
    void startExport(const QString& path) override;
    void performExport(const QString& path) override;
    ExportPluginProgress* progress() override;
    void lockProgress() override;
    void unlockProgress() override;
    void cancelExport() override;
    QString name() override;
    QString description() override;

    // BC_PluginController: the progress sheet and the contacts result.
    void prepProgressSheetWithText(const QString& text) override;
    void showProgressSheet() override;
    void hideProgressSheet() override;
    void updateProgressSheetWithIncrement(double increment) override;
    void contactsDidEnd(bool cancelled) override;

    static QString defaultFileNameForDate(const QDate& date);

    void awakeFromNib();
    void doSetup();
    bool validateMenuItem(int index);
    void setControlsEnabled(bool flag);

    // Export driver.
    void workHorse();
    void parseRecipients();
    // How many pictures are prepared at once; the default uses every core.
    void setPreparationLimits(const PicturePreparation::Limits& limits) {
        mPreparationLimits = limits;
    }
    bool isPreparingPictures() const { return mPreparation != nullptr; }

    // Sign-in.
    void showLoginSheet();
    void doLoginHelper();
    bool authenticateUser();

    // Sign-in with the desktop's Online Accounts.
    void listOnlineAccounts();
    void doOnlineAccountLogin(const QString& address);

    // Contacts.
    void prepAndShowContactsSheet();

    // The line under the size menu: what the attachments should come to.
    void updateSizeEstimate();
    // Puts the keyboard where a person types next: To when empty, else Subject, else Message.
    void returnFocusToComposing();

    // Read-only views for tests and tools.
    const QStringList& recipientsArray() const { return mRecipientsArray; }
    const QStringList& imagePathsArray() const { return mImagePathsArray; }
    BC_PluginCore* core() const { return coreTSR.get(); }
    BC_Mailer* mailer() const { return mMailer.get(); }
    BC_ContactsController* contactsController() const { return mContactsController.get(); }
    const std::optional<BC_AuthenticationResult>& authStatus() const { return mAuthStatus; }
    QString fullUserString() const { return mFullUserString; }
    int setupRuns() const { return mSetupRuns; }
    QString onlineAccount() const { return mOnlineAccount; }

public Q_SLOTS:
    // Actions of the views and sheets.
    void websiteButtonClicked();
    void clickedMenu();
    void doLogin();
    void cancelLogin();
    void appPasswordHelpClicked();
    void changeUser();
    void cancelProgressSheet();
    void showContacts();

    // Send step and the mailer's callbacks.
    void sendEmailWithArgs(const MailerArguments& args);
    void mailerDidSendData(const QByteArray& data);
    void mailerDidPostNotification(const QString& outcomeName);
    // The mailer's word that the whole message is out and the server is accepting it.
    void mailerIsAwaitingAcceptance();

    // Did-dismiss callbacks of alert sheets.
    void authenticationSheetCallback(QMessageBox* sheet, int returnCode,
                                     const QString& contextInfo);
    void mailerSheetWasDismissed(QMessageBox* sheet, int returnCode, const QString& contextInfo);
    // The question that Try Again asks when the message may have been sent already.
    void retryConfirmationWasDismissed(QMessageBox* sheet, int returnCode,
                                       const QString& contextInfo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keyboard: Tab leaves Message, and focus comes back to the fields after a sheet or alert.
    void setUpKeyboard();
    void watchSheetsOf(QWidget* window);
    // The steps of workHorse, in order; each answers whether the export goes on.
    bool checkInput();
    void prepareAttachments();
    void attachmentsPrepared();
    bool checkTotal(quint64 total);
    void handOnMailerArguments();
    // A picture that could not become an attachment ends the export with an alert naming it.
    void abandonExport(const PicturePreparation::Failure& failure);
    void showPreparationProgress(int prepared, int count);
    // Stops a running preparation, waiting for its pictures, and removes their files.
    void stopPreparation();

    // Stored defaults.
    void loadValuesFromPlist();
    void saveValuesToPlist();

    QWidget* hostWindow() const;
    // Runs set-up's sign-in step (the login sheet or the stored account's sign-in) after the
    // deferral.
    void deferSetUpSignIn(const std::function<void()>& step);

    // The end of a sign-in: the signed-in view, or the failure alert that brings the login
    // sheet back.
    void showSignedIn(const QString& shownAs);
    void showAuthenticationFailure(const QString& message);
    void onlineAccountsListed(const QList<tessaro::OnlineMailAccount>& accounts);
    void rememberOnlineAccount(const QString& address);

    ExportMgr* mExportManager; // the host's, not owned
    QStringList mRecipientsArray;
    QStringList mImagePathsArray;
    std::unique_ptr<BC_Mailer> mMailer;
    std::unique_ptr<BC_PluginCore> coreTSR;
    // The pictures of the running export; declared after the core it resizes with.
    std::unique_ptr<PicturePreparation> mPreparation;
    PicturePreparation::Limits mPreparationLimits = PicturePreparation::defaultLimits();
    bool mShiftHeldAtExport = false;
    std::unique_ptr<BC_ContactsController> mContactsController;
    std::optional<BC_AuthenticationResult> mAuthStatus;
    QString mFullUserString;
    QString mPluginVersionFromPlist;
    int32_t mSetupRuns = 0;

    // Sign-in.
    std::unique_ptr<tessaro::OnlineAccounts> mOnlineAccounts; // lists the login sheet's accounts
    QString mOnlineAccount; // the Online Accounts address signed in with; empty for a password
    bool mSignInScheduled = false;        // doLogin has scheduled doLoginHelper
    bool mSignInRunning = false;          // doLoginHelper is verifying the account
    QPointer<QWidget> mWatchedHostWindow; // its alerts give the focus back when they close
    SendProgress mSendProgress;
    QElapsedTimer mSendClock;
    tessaro::ContactsSourceChoice mContactsSource = tessaro::ContactsSourceChoice::Auto;

    // The interface files' trees; the outlets below point into them.
    std::unique_ptr<Ui::TessaroSettingsView> mSettingsUi;
    std::unique_ptr<Ui::TessaroLoginSheet> mLoginUi;
    std::unique_ptr<Ui::TessaroProgressSheet> mProgressUi;
    // The views go to the host's dialog, which may delete them before the controller does.
    QPointer<QWidget> mSettingsViewGuard;
    QPointer<QWidget> mFirstViewGuard;
    QPointer<QWidget> mFinishViewGuard;

public:
    // Outlets (the widgets' objectName is the outlet name).
    QWidget* finishView = nullptr;
    QWidget* firstView_ = nullptr; // firstView() is the protocol's accessor
    TessaroBox* settingsView_ = nullptr;
    QLabel* mainViewUserText = nullptr;
    QLabel* mainViewStatusText = nullptr;
    QLabel* mainViewVersionText = nullptr;
    QLineEdit* recipient = nullptr;
    QLineEdit* subject = nullptr;
    QPlainTextEdit* msg = nullptr;
    QComboBox* resizePopupMenu = nullptr;
    QLabel* sizeEstimateText = nullptr;
    QCheckBox* removeLocationButton = nullptr;
    QPushButton* contactsButton = nullptr;
    QPushButton* websiteButton = nullptr;
    QComboBox* mBccButton = nullptr;
    QPushButton* changeUserButton = nullptr;
    QLineEdit* gmailaccount = nullptr;
    QLineEdit* gmailpasswd = nullptr;
    QLineEdit* gmaildomain = nullptr;
    QDialog* loginSheet = nullptr;
    QCheckBox* saveAccountInfoButton = nullptr;
    QPushButton* cancelLoginButton = nullptr;
    QPushButton* loginButton = nullptr;
    QWidget* onlineAccountsList = nullptr; // login sheet: one "Use … from Online Accounts" each
    QLabel* appPasswordHelp = nullptr;
    ProgressSheet* progressSheet = nullptr;
    QLabel* progressSheetText = nullptr;
    QLabel* progressSheetDetailText = nullptr; // the numbers under the bar
    ProgressIndicator* progressSheetProgressBar = nullptr;
    QPushButton* progressSheetCancelButton = nullptr;
};

// Deferral of the sign-in calls after set-up and after the sign-in button: 0.2 seconds.
inline constexpr int kTessaroDeferralMs = 200;

Q_DECLARE_METATYPE(MailerArguments)
