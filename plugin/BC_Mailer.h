#pragma once

#include "MailerArguments.h"

#include <QObject>
#include <QPointer>

// One mailer per send: composes the message and runs one SMTP exchange for it.
// Filled in with the sending work.
class BC_Mailer : public QObject {
    Q_OBJECT
public:
    BC_Mailer(QObject* delegate, const char* operationCompleteCallback, const char* dataSentCallback);
    ~BC_Mailer() override;

private:
    QPointer<QObject> mDelegate;
};
