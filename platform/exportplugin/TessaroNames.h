#pragma once

// What the host's scripted send (and the tests) know of the Tessaro plug-in: the object names by
// which they find its widgets, the texts by which they recognise where a send stands, and the
// properties that pass between host and plug-in. The plug-in names its widgets and shows these
// texts from here, so a rename changes both sides at once or breaks the build.

#include <QLatin1String>
#include <QObject>

namespace tessaro {

// Object names of the widgets the scripted send works, each equal to its outlet's name.
namespace outlet {
// The settings view.
inline constexpr char kMainViewStatusText[] = "mainViewStatusText";
inline constexpr char kChangeUserButton[] = "changeUserButton";
inline constexpr char kRecipient[] = "recipient";
inline constexpr char kContactsButton[] = "contactsButton";
inline constexpr char kSubject[] = "subject";
inline constexpr char kMsg[] = "msg";
inline constexpr char kResizePopupMenu[] = "resizePopupMenu";
inline constexpr char kBccButton[] = "mBccButton";
inline constexpr char kRemoveLocationButton[] = "removeLocationButton";
// The login sheet.
inline constexpr char kLoginSheet[] = "loginSheet";
inline constexpr char kGmailAccount[] = "gmailaccount";
inline constexpr char kGmailDomain[] = "gmaildomain";
inline constexpr char kGmailPasswd[] = "gmailpasswd";
inline constexpr char kSaveAccountInfoButton[] = "saveAccountInfoButton";
inline constexpr char kCancelLoginButton[] = "cancelLoginButton";
inline constexpr char kLoginButton[] = "loginButton";
// The login sheet's list of Online Accounts: a container of buttons named kOnlineAccountButton,
// each with the account's address in its kOnlineAccountAddressProperty.
inline constexpr char kOnlineAccountsList[] = "onlineAccountsList";
inline constexpr char kOnlineAccountButton[] = "onlineAccountButton";
// The progress sheet.
inline constexpr char kProgressSheet[] = "progressSheet";
// The contacts picker, a sheet of its own on the host window.
inline constexpr char kContactsWindow[] = "Contacts";
inline constexpr char kContactsSearch[] = "contactsSearch";
inline constexpr char kContactsSheetContactsTable[] = "contactsSheetContactsTable";
inline constexpr char kAddRecipientButton[] = "addRecipientButton";
inline constexpr char kDoneContactsButton[] = "doneContactsButton";
} // namespace outlet

// Gives a widget of an interface file the name it is found by; answers the widget.
template <typename Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The outcome alert's title after a sent message.
inline constexpr char kSuccessTitle[] = "Success!";
// The settings view's status line once signed in.
inline constexpr char kSignedInStatus[] = "Currently Signed in as:";

// Property of the settings view, true while set-up's own sign-in step (the login sheet, or the
// sign-in with the stored account) waits out its deferral; whoever drives the plug-in learns
// from it that something is still to come.
inline constexpr char kSignInPendingProperty[] = "tessaroSignInPending";
// Properties of the login sheet's Online Accounts list: the container's is true once the listing
// has answered (or given up), so that "no such account" can be told from "not listed yet".
inline constexpr char kOnlineAccountsListedProperty[] = "listed";
inline constexpr char kOnlineAccountAddressProperty[] = "address";
// Property of the application, set by the host while it calls startExport: true when Export was
// pressed with Shift held. Plug-ins read it beside QGuiApplication::keyboardModifiers(), which a
// synthetic click does not reach.
inline constexpr char kShiftHeldProperty[] = "tessaroShiftHeld";

} // namespace tessaro
