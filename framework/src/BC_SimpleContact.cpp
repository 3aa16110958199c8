#include "BC_Framework/BC_Framework.h"

namespace {
QString formatted(const QString& shownName, const QString& email) {
    return QStringLiteral("\"%1\" <%2>").arg(shownName, email);
}
} // namespace

BC_SimpleContact::BC_SimpleContact() : BC_SimpleContact(QString(), QString()) {}

BC_SimpleContact::BC_SimpleContact(const QString& name, const QString& email)
    : mContactName(name), mContactEmail(email) {
    setFullyFormattedContact();
}

void BC_SimpleContact::setFullyFormattedContact() {
    QString shown = mContactName;
    if (shown.isEmpty())
        shown = mContactEmail;
    if (shown.isEmpty())
        shown = QStringLiteral("blank");
    mFullyFormattedContact = formatted(shown, mContactEmail);
}

// The stored text, with its substitutions for an empty name; it is recomputed only by
// setFullyFormattedContact().
QString BC_SimpleContact::fullyFormattedContact() const {
    return mFullyFormattedContact;
}
