#pragma once

#include <QString>
#include <QStringList>

// The mailer-arguments record, in position order.
struct MailerArguments {
    QString senderAddress;       // 0: the signed-in address; sender and SMTP login name
    QString password;            // 1: the account password
    QStringList recipients;      // 2: at least one entry, every entry holding "@"
    QString subject;             // 3
    QString body;                // 4: the message text
    QStringList attachmentPaths; // 5: one path per selected picture
    QStringList flags;           // 6 and after: "-debug", then "-bcc"
};

inline constexpr const char* kMailerFlagDebug = "-debug";
inline constexpr const char* kMailerFlagBcc = "-bcc";
