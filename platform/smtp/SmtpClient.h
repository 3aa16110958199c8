#pragma once

#include <QObject>

// SMTP client over implicit TLS. Filled in with the sending work.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr) : QObject(parent) {}
};
