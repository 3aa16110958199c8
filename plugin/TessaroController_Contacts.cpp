#include "TessaroController.h"

#include "BC_ContactsController.h"

// --- Contacts glue --------------------------------------------------------------------------------

void TessaroController::showContacts() { prepAndShowContactsSheet(); }

void TessaroController::prepAndShowContactsSheet() {}

void TessaroController::contactsDidEnd(bool) {}
