#include "BC_ContactsController.h"
