#pragma once

#include "BC_Framework/BC_Framework.h"

#include <QList>

typedef struct _EContact EContact;

// Appends one record per e-mail address of the contact, the preferred address first (PREF=n
// of vCard 4.0 by its rank, TYPE=pref of 2.1 and 3.0 as rank 1), the others in the card's
// order. The name is the full name, else the structured name, else empty.
void appendContactRecords(EContact* contact, QList<BC_SimpleContact>& records);
