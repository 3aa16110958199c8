#include "TessaroController.h"

#include "BC_ContactsController.h"
#include "BC_Mailer.h"
#include "ProgressIndicator.h"
#include "Sheet.h"
#include "SizeChoice.h"
#include "TessaroBox.h"
#include "core/Bundle.h"
#include "core/Settings.h"
#include "core/SystemLog.h"
#include "exportplugin/TessaroNames.h"
#include "goa/OnlineAccounts.h"

#include "ui_TessaroLoginSheet.h"
#include "ui_TessaroProgressSheet.h"
#include "ui_TessaroSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTimer>

namespace {

namespace outlet = tessaro::outlet;
using tessaro::named;

// Lives in the plug-in's executable, so its address tells which bundle holds the controller.
const char kBundleAnchor = 0;

constexpr const char* kKeyDefaultRecipient = "default_recipient";
constexpr const char* kKeyDefaultSubject = "default_subject";
constexpr const char* kKeyDefaultMessage = "default_message";
constexpr const char* kKeyBcc = "bcc";
constexpr const char* kKeyLastResizeOption = "lastResizeOption";
constexpr const char* kKeyRemoveLocation = "removeLocation";
// The address of the Online Accounts account signed in with; nothing else of it is kept.
constexpr const char* kKeyOnlineAccount = "online_account";

QSettings openPreferencesDomain() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromLatin1(tessaro::kPreferencesDomain));
}

// A stored number read through its integer value, as the user-defaults system reads it: a
// string of digits (after blanks and an optional sign) counts as that number, anything else as
// 0; numbers beyond the 32-bit range saturate at its ends.
int integerValue(const QVariant& value) {
    const auto saturated = [](qint64 number) {
        return int(qBound(qint64(INT32_MIN), number, qint64(INT32_MAX)));
    };
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? saturated(number) : 0;
    }
    const QString text = value.toString().trimmed();
    qsizetype end = 0;
    const bool negative = end < text.size() && text[end] == QLatin1Char('-');
    if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
        ++end;
    qint64 magnitude = 0;
    for (; end < text.size() && text[end].unicode() >= '0' && text[end].unicode() <= '9'; ++end)
        magnitude = qMin<qint64>(magnitude * 10 + (text[end].unicode() - '0'), qint64(1) << 32);
    return saturated(negative ? -magnitude : magnitude);
}

// A file we cannot take as our own: not text, or text that does not parse as preferences. It is
// never written over; a save sets it aside first.
bool isDamaged(const QSettings& domain) {
    QFile file(domain.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false; // no file yet
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return true;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return true;
    // QSettings reports a parse error only to the first reader of a file in the process, so a
    // copy is parsed afresh.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return false;
    const QSettings fresh(copy.fileName(), QSettings::IniFormat);
    return fresh.status() == QSettings::FormatError;
}

// Selects the item whose tag equals tag; a tag that matches no item leaves the selection alone.
void selectItemWithTag(QComboBox* popup, int tag) {
    const int index = popup->findData(tag);
    if (index >= 0)
        popup->setCurrentIndex(index);
}

int selectedItemTag(const QComboBox* popup) {
    return popup->currentData().toInt();
}

} // namespace

TessaroController::TessaroController(ExportMgr* exportManager) : mExportManager(exportManager) {
    qRegisterMetaType<MailerArguments>();
    // A host that quits without deleting its plug-ins: no picture may still be written after
    // the files are gone.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this,
                &TessaroController::stopPreparation);
}

TessaroController::~TessaroController() {
    // Sheets and alerts hang on the settings view; the views themselves may already belong to
    // the host's dialog, in which case the host has deleted them. Running pictures end first.
    mPreparation.reset();
    mContactsController.reset();
    mMailer.reset();
    if (mSettingsViewGuard)
        delete mSettingsViewGuard.data();
    if (mFirstViewGuard)
        delete mFirstViewGuard.data();
    if (mFinishViewGuard)
        delete mFinishViewGuard.data();
}

void TessaroController::loadInterface() {
    auto* box = new TessaroBox;
    mSettingsUi = std::make_unique<Ui::TessaroSettingsView>();
    mSettingsUi->setupUi(box);
    auto* login = new Sheet(box);
    mLoginUi = std::make_unique<Ui::TessaroLoginSheet>();
    mLoginUi->setupUi(login);
    auto* progressPanel = new ProgressSheet(box);
    mProgressUi = std::make_unique<Ui::TessaroProgressSheet>();
    mProgressUi->setupUi(progressPanel);

    settingsView_ = box;
    firstView_ = new QWidget;
    firstView_->setObjectName(QStringLiteral("firstView"));
    finishView = new QWidget;
    finishView->setObjectName(QStringLiteral("finishView"));
    mSettingsViewGuard = box;
    mFirstViewGuard = firstView_;
    mFinishViewGuard = finishView;

    mainViewUserText = mSettingsUi->mainViewUserText;
    mainViewStatusText = named(mSettingsUi->mainViewStatusText, outlet::kMainViewStatusText);
    mainViewVersionText = mSettingsUi->mainViewVersionText;
    recipient = named(mSettingsUi->recipient, outlet::kRecipient);
    subject = named(mSettingsUi->subject, outlet::kSubject);
    msg = named(mSettingsUi->msg, outlet::kMsg);
    resizePopupMenu = named(mSettingsUi->resizePopupMenu, outlet::kResizePopupMenu);
    sizeEstimateText = mSettingsUi->sizeEstimateText;
    removeLocationButton = named(mSettingsUi->removeLocationButton, outlet::kRemoveLocationButton);
    contactsButton = named(mSettingsUi->contactsButton, outlet::kContactsButton);
    websiteButton = mSettingsUi->websiteButton;
    mBccButton = named(mSettingsUi->mBccButton, outlet::kBccButton);
    changeUserButton = named(mSettingsUi->changeUserButton, outlet::kChangeUserButton);
    loginSheet = named(login, outlet::kLoginSheet);
    gmailaccount = named(mLoginUi->gmailaccount, outlet::kGmailAccount);
    gmailpasswd = named(mLoginUi->gmailpasswd, outlet::kGmailPasswd);
    gmaildomain = named(mLoginUi->gmaildomain, outlet::kGmailDomain);
    saveAccountInfoButton = named(mLoginUi->saveAccountInfoButton, outlet::kSaveAccountInfoButton);
    cancelLoginButton = named(mLoginUi->cancelLoginButton, outlet::kCancelLoginButton);
    loginButton = named(mLoginUi->loginButton, outlet::kLoginButton);
    onlineAccountsList = named(mLoginUi->onlineAccountsList, outlet::kOnlineAccountsList);
    appPasswordHelp = mLoginUi->appPasswordHelp;
    progressSheet = named(progressPanel, outlet::kProgressSheet);
    progressSheetText = mProgressUi->progressSheetText;
    progressSheetDetailText = mProgressUi->progressSheetDetailText;
    progressSheetProgressBar = mProgressUi->progressSheetProgressBar;
    progressSheetCancelButton = mProgressUi->progressSheetCancelButton;

    // Item tags equal item indexes; the Bcc item carries tag 1.
    for (int i = 0; i < resizePopupMenu->count(); ++i)
        resizePopupMenu->setItemData(i, i);
    Q_ASSERT(resizePopupMenu->count() == tessaro::sizechoice::kChoiceCount);
    for (int i = 0; i < mBccButton->count(); ++i)
        mBccButton->setItemData(i, i);
    setTag(cancelLoginButton, 0);

    connect(websiteButton, &QPushButton::clicked, this, &TessaroController::websiteButtonClicked);
    connect(changeUserButton, &QPushButton::clicked, this, &TessaroController::changeUser);
    connect(contactsButton, &QPushButton::clicked, this, &TessaroController::showContacts);
    connect(resizePopupMenu, &QComboBox::activated, this, &TessaroController::clickedMenu);
    connect(mBccButton, &QComboBox::activated, this, &TessaroController::clickedMenu);
    connect(resizePopupMenu, &QComboBox::currentIndexChanged, this,
            &TessaroController::updateSizeEstimate);
    connect(loginButton, &QPushButton::clicked, this, &TessaroController::doLogin);
    connect(cancelLoginButton, &QPushButton::clicked, this, &TessaroController::cancelLogin);
    connect(appPasswordHelp, &QLabel::linkActivated, this,
            &TessaroController::appPasswordHelpClicked);
    connect(login, &Sheet::escapePressed, cancelLoginButton, &QPushButton::click);
    connect(progressSheetCancelButton, &QPushButton::clicked, this,
            &TessaroController::cancelProgressSheet);
    connect(progressPanel, &Sheet::escapePressed, this, [this] {
        if (progressSheetCancelButton->isVisible() && progressSheetCancelButton->isEnabled())
            progressSheetCancelButton->click();
    });

    setUpKeyboard();
    awakeFromNib();
}

void TessaroController::awakeFromNib() {
    mSetupRuns = 0;

    QString version;
    if (const std::optional<tessaro::Bundle> bundle =
            tessaro::Bundle::containingAddress(&kBundleAnchor))
        version = bundle->infoValue(QStringLiteral("CFBundleVersion"));
    mPluginVersionFromPlist = QStringLiteral("Tessaro v") + version;
    mainViewVersionText->setText(mPluginVersionFromPlist);
    mainViewVersionText->update();

    const BC_AttributedString link = attributedStringToMimicHyperLink(websiteButton->text());
    QFont font = link.font;
    font.setUnderline(link.underlineStyle == 1);
    websiteButton->setText(link.text);
    websiteButton->setFont(font);
    QPalette palette = websiteButton->palette();
    palette.setColor(QPalette::ButtonText, link.foregroundColor);
    websiteButton->setPalette(palette);
}

// --- Host protocol ----------------------------------------------------------------------------

bool TessaroController::handlesMovieFiles() {
    return false;
}
QWidget* TessaroController::settingsView() {
    return settingsView_;
}
QWidget* TessaroController::firstView() {
    return firstView_;
}
QWidget* TessaroController::lastView() {
    return finishView;
}

void TessaroController::viewWillBeActivated() {
    subject->setText(QString());
    recipient->setText(QString());
    msg->setPlainText(QString());
    if (mSetupRuns == 0)
        doSetup();
    ++mSetupRuns;
    // The selection may have changed since the last showing.
    updateSizeEstimate();
    watchSheetsOf(hostWindow());
    returnFocusToComposing();
}

void TessaroController::viewWillBeDeactivated() {}
QString TessaroController::requiredFileType() {
    return QString();
}
bool TessaroController::wantsDestinationPrompt() {
    return false;
}

QString TessaroController::getDestinationPath() {
    return QDir(defaultDirectory()).filePath(defaultFileName());
}

QString TessaroController::defaultFileNameForDate(const QDate& date) {
    return QStringLiteral("%1-Tessaro.").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

QString TessaroController::defaultFileName() {
    return defaultFileNameForDate(QDate::currentDate());
}

QString TessaroController::defaultDirectory() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Desktop"));
}

bool TessaroController::treatSingleSelectionDifferently() {
    return false;
}
bool TessaroController::validateUserCreatedPath(const QString&) {
    return true;
}
void TessaroController::clickExport() {}
void TessaroController::performExport(const QString&) {}
ExportPluginProgress* TessaroController::progress() {
    return nullptr;
}
void TessaroController::lockProgress() {}
void TessaroController::unlockProgress() {}

void TessaroController::cancelExport() {
    mSetupRuns = 0;
    mExportManager->exportController()->cancel(this);
}

QString TessaroController::name() {
    return QStringLiteral("Tessaro");
}

QString TessaroController::description() {
    return QStringLiteral("Tessaro lets you easily send pictures with your gmail account.");
}

// --- Set-up and small actions -------------------------------------------------------------------

void TessaroController::doSetup() {
    stopPreparation(); // its pictures use the core replaced here
    coreTSR = std::make_unique<BC_PluginCore>(QStringLiteral("Tessaro"));
    coreTSR->setVersionStringForPlugin(mPluginVersionFromPlist);

    mRecipientsArray.clear();
    mImagePathsArray.clear();
    mAuthStatus.reset();
    mOnlineAccount.clear();

    subject->setText(QString());
    gmailaccount->setText(QString());
    gmailpasswd->setText(QString());
    recipient->setText(QString());
    msg->setPlainText(QString());

    setTag(cancelLoginButton, 0);
    // Qt animates a busy bar by itself; there is no animation thread to choose.
    progressSheetProgressBar->setIndeterminate(true);

    mainViewStatusText->setText(QStringLiteral("Not Signed In To Gmail"));
    mainViewUserText->hide();

    loadValuesFromPlist();
    // Read at start, so that an unknown value is logged then.
    mContactsSource = tessaro::contactsSource();

    // An account chosen from Online Accounts signs in again by itself, without the secret store.
    QSettings domain = openPreferencesDomain();
    const QString onlineAccount =
        isDamaged(domain) ? QString() : domain.value(QLatin1String(kKeyOnlineAccount)).toString();
    if (!onlineAccount.isEmpty()) {
        gmaildomain->setText(tessaro::defaultMailDomain());
        deferSetUpSignIn([this, onlineAccount] { doOnlineAccountLogin(onlineAccount); });
        return;
    }

    const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(QStringLiteral("Tessaro"));
    const long status = stored.status;
    if (status == kBCKeychainItemNotFound) {
        gmaildomain->setText(tessaro::defaultMailDomain());
        deferSetUpSignIn([this] { showLoginSheet(); });
    } else if (status == kBCKeychainSuccess) {
        QStringList pieces = stored.account.split(QLatin1Char('@'));
        if (pieces.size() == 1)
            pieces << tessaro::defaultMailDomain();
        gmailaccount->setText(pieces.at(0));
        gmaildomain->setText(pieces.at(1));
        gmailpasswd->setText(stored.password);
        deferSetUpSignIn([this] { doLoginHelper(); });
    }
    // Any other status: stay signed out, without a message or a login sheet.
}

void TessaroController::deferSetUpSignIn(const std::function<void()>& step) {
    // The view says that a step is coming, so a driver (the host's scripted send) waits for it
    // instead of guessing how long set-up takes.
    settingsView_->setProperty(tessaro::kSignInPendingProperty, true);
    QTimer::singleShot(tessaro::scaledMilliseconds(kTessaroDeferralMs), this, [this, step] {
        settingsView_->setProperty(tessaro::kSignInPendingProperty, false);
        step();
    });
}

void TessaroController::websiteButtonClicked() {
    QDesktopServices::openUrl(tessaro::websiteUrl());
}

bool TessaroController::validateMenuItem(int) {
    return true;
}

void TessaroController::clickedMenu() {}

void TessaroController::setControlsEnabled(bool flag) {
    subject->setEnabled(flag);
    msg->setReadOnly(!flag);
    contactsButton->setEnabled(flag);
    resizePopupMenu->setEnabled(flag);
    resizePopupMenu->update();
}

QWidget* TessaroController::hostWindow() const {
    return settingsView_->window();
}

// --- Stored defaults ----------------------------------------------------------------------------

void TessaroController::loadValuesFromPlist() {
    QSettings domain = openPreferencesDomain();
    if (domain.status() != QSettings::NoError || isDamaged(domain)) {
        tessaro::logLine(
            QStringLiteral("Tessaro: preferences file %1 is unreadable; using defaults")
                .arg(domain.fileName()));
        return;
    }
    if (domain.contains(QLatin1String(kKeyDefaultRecipient)))
        recipient->setText(domain.value(QLatin1String(kKeyDefaultRecipient)).toString());
    if (domain.contains(QLatin1String(kKeyDefaultSubject)))
        subject->setText(domain.value(QLatin1String(kKeyDefaultSubject)).toString());
    if (domain.contains(QLatin1String(kKeyDefaultMessage)))
        msg->setPlainText(domain.value(QLatin1String(kKeyDefaultMessage)).toString());
    if (domain.contains(QLatin1String(kKeyBcc)))
        selectItemWithTag(mBccButton, integerValue(domain.value(QLatin1String(kKeyBcc))));
    if (domain.contains(QLatin1String(kKeyLastResizeOption)))
        selectItemWithTag(resizePopupMenu,
                          integerValue(domain.value(QLatin1String(kKeyLastResizeOption))));
    if (domain.contains(QLatin1String(kKeyRemoveLocation)))
        removeLocationButton->setChecked(
            integerValue(domain.value(QLatin1String(kKeyRemoveLocation))) != 0);
}

void TessaroController::rememberOnlineAccount(const QString& address) {
    QSettings domain = openPreferencesDomain();
    if (isDamaged(domain))
        return; // the next saveValuesToPlist sets the damaged file aside
    if (address.isEmpty())
        domain.remove(QLatin1String(kKeyOnlineAccount));
    else
        domain.setValue(QLatin1String(kKeyOnlineAccount), address);
}

void TessaroController::saveValuesToPlist() {
    QSettings domain = openPreferencesDomain();
    if (isDamaged(domain)) {
        // Keep what we cannot read instead of writing over it.
        const QString damaged = domain.fileName();
        QFile::remove(damaged + QStringLiteral(".damaged"));
        QFile::rename(damaged, damaged + QStringLiteral(".damaged"));
        tessaro::logLine(
            QStringLiteral("Tessaro: unreadable preferences file kept as %1.damaged").arg(damaged));
        domain.clear();
    }
    // QSettings keeps every other key and replaces the file atomically.
    domain.setValue(QLatin1String(kKeyBcc), int32_t(selectedItemTag(mBccButton)));
    domain.setValue(QLatin1String(kKeyLastResizeOption), int32_t(selectedItemTag(resizePopupMenu)));
    domain.setValue(QLatin1String(kKeyRemoveLocation), int32_t(removeLocationButton->isChecked()));
}
