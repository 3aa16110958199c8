/*
 * Turns an address book contact into one record per mail address, the most preferred first, all
 * under the same name. The card's attributes are walked once to collect and rank the addresses,
 * and a stable sort then sets the order. Records are appended, so one list can gather several
 * contacts; a contact without an address adds none.
 */
#include "contacts/ContactCard.h"

#include <libebook-contacts/libebook-contacts.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

QString nameOf(EContact* contact) {
    // This string stays the contact's own and is not freed, unlike the name structure and its text
    // below, which are copies.
    const char* fullName =
        static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FULL_NAME));
    if (fullName && *fullName)
        return QString::fromUtf8(fullName);
    auto* name = static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME));
    if (!name)
        return {};
    char* text = e_contact_name_to_string(name);
    QString result = QString::fromUtf8(text).trimmed();
    g_free(text);
    e_contact_name_free(name);
    return result;
}

// Lower is more preferred; an address without any preference comes after every other.
int preferenceRank(EVCardAttribute* attribute) {
    int rank = INT_MAX;
    for (GList* p = e_vcard_attribute_get_params(attribute); p; p = p->next) {
        auto* param = static_cast<EVCardAttributeParam*>(p->data);
        const char* paramName = e_vcard_attribute_param_get_name(param);
        if (!paramName)
            continue;
        for (GList* v = e_vcard_attribute_param_get_values(param); v; v = v->next) {
            const char* value = static_cast<const char*>(v->data);
            if (!value)
                continue;
            if (g_ascii_strcasecmp(paramName, "PREF") == 0) {
                const int level = int(g_ascii_strtoll(value, nullptr, 10));
                // The lowest level found wins: levels 3 and 2 give 2, and a "pref" type beside
                // them gives 1. Zero, or text that is no number and parses as zero, is ignored.
                if (level > 0)
                    rank = std::min(rank, level);
            } else if (g_ascii_strcasecmp(paramName, EVC_TYPE) == 0 &&
                       g_ascii_strcasecmp(value, "pref") == 0) {
                rank = std::min(rank, 1);
            }
        }
    }
    return rank;
}

} // namespace

void appendContactRecords(EContact* contact, QList<BC_SimpleContact>& records) {
    struct Address {
        int rank;
        QString text;
    };
    std::vector<Address> addresses;
    // Grouped properties (item1.EMAIL) count: the group is not part of the name.
    for (GList* a = e_vcard_get_attributes(E_VCARD(contact)); a; a = a->next) {
        auto* attribute = static_cast<EVCardAttribute*>(a->data);
        const char* attributeName = e_vcard_attribute_get_name(attribute);
        if (!attributeName || g_ascii_strcasecmp(attributeName, EVC_EMAIL) != 0)
            continue;
        char* value = e_vcard_attribute_get_value(attribute);
        QString text = QString::fromUtf8(value).trimmed();
        g_free(value);
        if (!text.isEmpty())
            addresses.push_back({preferenceRank(attribute), std::move(text)});
    }
    if (addresses.empty())
        return;
    // Equal ranks keep the order of the card: ranks 2, 1, 2 put the second address first, then the
    // first, then the third.
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const Address& a, const Address& b) { return a.rank < b.rank; });
    const QString name = nameOf(contact);
    for (Address& address : addresses)
        records.append(BC_SimpleContact(name, address.text));
}
