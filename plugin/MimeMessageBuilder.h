#pragma once

#include "MailerArguments.h"
#include "smtp/SmtpClient.h"

#include <QString>

// The builder's values for a part's or message's settings.
inline constexpr int kTransferEncodingNone = 0; // 7bit or 8bit: what RFC 2045 allows a multipart
inline constexpr int kTransferEncodingQuotedPrintable = 1;
inline constexpr int kTransferEncodingBase64 = 2;
inline constexpr int kFormatNone = 0; // no format parameter
inline constexpr int kDispositionAttachment = 1;

struct ComposedMessage {
    SmtpMessage message; // empty when composition failed
    QString error;       // why it failed; empty on success
    bool ok() const { return error.isEmpty(); }
};

// One multipart/mixed message from the mailer-arguments record, built with GMime: From, To,
// then Cc (or Bcc with useBcc: in the envelope only), Subject, Date, Message-ID, MIME-Version;
// a UTF-8 quoted-printable text part, then one base64 application/octet-stream attachment per
// path. CRLF line ends, not dot-stuffed. The envelope holds every recipient, blind copies too.
// To holds the first address of the first recipient entry (with useBcc that one alone).
//
// Fails, building nothing, when the sender or a recipient entry is not read whole as mailboxes
// (tessaro::recipients::mailboxesOfEntry), or when an attachment cannot be read as a regular
// file: no message goes out with a recipient or a picture missing.
// Attachments are read while the message is encoded, and the encoding is the only copy kept.
ComposedMessage composeMessage(const MailerArguments& args, bool useBcc);
