#pragma once

#include <QObject>

// The contacts picker. Filled in with the contacts work.
class BC_ContactsController : public QObject {
    Q_OBJECT
public:
    BC_ContactsController() = default;
};
