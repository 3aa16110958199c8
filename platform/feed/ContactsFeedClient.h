#pragma once

#include <QObject>

// Google Data contacts feed client. Filled in with the contacts work.
class ContactsFeedClient : public QObject {
    Q_OBJECT
public:
    explicit ContactsFeedClient(QObject* parent = nullptr) : QObject(parent) {}
};
