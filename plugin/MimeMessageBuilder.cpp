// GLib's headers name struct members "signals", which Qt defines as a keyword: GMime comes first.
#include <gmime/gmime.h>

#include "core/GObjectPtr.h"

#include "MimeMessageBuilder.h"
#include "RecipientParser.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

// --- A GMime stream that appends to a QByteArray ------------------------------------------------
// Encoding straight into the array that the SMTP client keeps means the message exists once.

namespace {

struct ByteArrayStream {
    GMimeStream parent;
    QByteArray* target;
};

struct ByteArrayStreamClass {
    GMimeStreamClass parent_class;
};

GType byte_array_stream_get_type();

G_DEFINE_TYPE(ByteArrayStream, byte_array_stream, GMIME_TYPE_STREAM)

ssize_t byteArrayStreamWrite(GMimeStream* stream, const char* buf, size_t len) {
    auto* self = reinterpret_cast<ByteArrayStream*>(stream);
    self->target->append(buf, qsizetype(len));
    stream->position += gint64(len);
    return ssize_t(len);
}

ssize_t byteArrayStreamRead(GMimeStream*, char*, size_t) {
    return -1;
}
int byteArrayStreamFlush(GMimeStream*) {
    return 0;
}
int byteArrayStreamClose(GMimeStream*) {
    return 0;
}
gboolean byteArrayStreamEos(GMimeStream*) {
    return FALSE;
}
int byteArrayStreamReset(GMimeStream*) {
    return -1;
}
gint64 byteArrayStreamSeek(GMimeStream*, gint64, GMimeSeekWhence) {
    return -1;
}
gint64 byteArrayStreamTell(GMimeStream* stream) {
    return stream->position;
}
gint64 byteArrayStreamLength(GMimeStream* stream) {
    return stream->position;
}
GMimeStream* byteArrayStreamSubstream(GMimeStream*, gint64, gint64) {
    return nullptr;
}

void byte_array_stream_class_init(ByteArrayStreamClass* klass) {
    GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
    stream->read = byteArrayStreamRead;
    stream->write = byteArrayStreamWrite;
    stream->flush = byteArrayStreamFlush;
    stream->close = byteArrayStreamClose;
    stream->eos = byteArrayStreamEos;
    stream->reset = byteArrayStreamReset;
    stream->seek = byteArrayStreamSeek;
    stream->tell = byteArrayStreamTell;
    stream->length = byteArrayStreamLength;
    stream->substream = byteArrayStreamSubstream;
}

void byte_array_stream_init(ByteArrayStream* self) {
    self->target = nullptr;
}

GMimeStream* newByteArrayStream(QByteArray* target) {
    auto* self = static_cast<ByteArrayStream*>(g_object_new(byte_array_stream_get_type(), nullptr));
    self->target = target;
    g_mime_stream_construct(GMIME_STREAM(self), 0, -1);
    return GMIME_STREAM(self);
}

// --- Helpers ----------------------------------------------------------------------------------

template <typename T> using GRef = tessaro::GObjectPtr<T>;

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

void initGMime() {
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    Q_UNUSED(done);
}

GMimeContentEncoding contentEncoding(int transferEncoding) {
    switch (transferEncoding) {
    case kTransferEncodingQuotedPrintable:
        return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    case kTransferEncodingBase64:
        return GMIME_CONTENT_ENCODING_BASE64;
    default:
        return GMIME_CONTENT_ENCODING_DEFAULT;
    }
}

const char* dispositionName(int disposition) {
    return disposition == kDispositionAttachment ? GMIME_DISPOSITION_ATTACHMENT
                                                 : GMIME_DISPOSITION_INLINE;
}

void addMailbox(GMimeMessage* message, GMimeAddressType type,
                const tessaro::recipients::Mailbox& mailbox) {
    const QByteArray name = mailbox.name.toUtf8();
    GRef<InternetAddress> address(internet_address_mailbox_new(
        name.isEmpty() ? nullptr : name.constData(), mailbox.address.toUtf8().constData()));
    internet_address_set_charset(address.get(), "UTF-8");
    internet_address_list_add(g_mime_message_get_addresses(message, type), address.get());
}

void collectMailboxes(InternetAddressList* list, QList<QByteArray>* out) {
    if (!list)
        return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                             out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr =
                internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address));
            const QByteArray bytes(addr ? addr : "");
            if (!out->contains(bytes))
                out->append(bytes);
        }
    }
}

QByteArray messageIdDomain(const QByteArray& sender) {
    const qsizetype at = sender.lastIndexOf('@');
    const QByteArray domain = at >= 0 ? sender.mid(at + 1) : QByteArray();
    return domain.isEmpty() ? QByteArrayLiteral("tessaro.invalid") : domain;
}

// Opens a path for reading only if it is a regular file; -1 otherwise. O_NONBLOCK keeps a FIFO
// from holding the open up; it means nothing for a regular file.
int openRegularFile(const QString& path, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("cannot read attachment %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("attachment %1 is not a regular file").arg(path);
        return -1;
    }
    return fd;
}

qint64 fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
}

// Quoted-printable (RFC 2045) of text with LF line ends, in lines of at most 76 characters.
// Unlike GMime's encoder it writes the F of a line that begins with "From " as "=46", so that
// mbox delivery does not turn the line into ">From "; everything else printable stays readable.
QByteArray quotedPrintable(const QByteArray& text) {
    constexpr qsizetype kMaxLineLength = 76;
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype lineLength = 0;
    auto beginsFrom = [&text](qsizetype i) {
        return QByteArrayView(text).sliced(i).startsWith("From ");
    };
    auto escaped = [](uchar c) {
        return QByteArray("=") + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = uchar(text.at(i));
        if (c == '\n') {
            out += '\n';
            lineLength = 0;
            continue;
        }
        const bool lineEndFollows = i + 1 == text.size() || text.at(i + 1) == '\n';
        const bool literal =
            (c == ' ' || c == '\t') ? !lineEndFollows : c >= 33 && c <= 126 && c != '=';
        QByteArray token = literal ? QByteArray(1, char(c)) : escaped(c);
        if (lineLength == 0 && beginsFrom(i))
            token = escaped(c);
        // Room for the token and, unless the line ends with it, the "=" of a soft break.
        if (lineLength + token.size() > kMaxLineLength - (lineEndFollows ? 0 : 1)) {
            out += "=\n";
            lineLength = 0;
            if (beginsFrom(i))
                token = escaped(c);
        }
        out += token;
        lineLength += token.size();
    }
    return out;
}

GMimeObject* newTextPart(const QString& body) {
    GMimePart* part = GMIME_PART(g_mime_text_part_new_with_subtype("plain"));
    // Quoted-printable marks line breaks as such; a CR of its own would travel as "=0D".
    QString text = body;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray encoded = quotedPrintable(text.toUtf8());
    GRef<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(encoded.constData(), size_t(encoded.size())));
    // Already encoded: GMime writes it as it is.
    GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(
        stream.get(), contentEncoding(kTransferEncodingQuotedPrintable)));
    g_mime_part_set_content(part, content.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "UTF-8");
    g_mime_part_set_content_encoding(part, contentEncoding(kTransferEncodingQuotedPrintable));
    static_assert(kFormatNone == 0); // format 0: the part carries no format parameter
    return GMIME_OBJECT(part);
}

// --- Attachment names ---------------------------------------------------------------------------
// GMime writes a parameter's CR, LF and quotes raw, and text outside ASCII as ISO-8859-1 where it
// fits; so the two headers that carry the name are written here.

// Longest header line wanted (RFC 5322 asks for 78 characters at most).
constexpr qsizetype kHeaderLineLength = 78;
// UTF-8 bytes per RFC 2047 word: 56 base64 characters, a word of 68 with its frame.
constexpr qsizetype kEncodedWordBytes = 42;
// Percent-encoded characters per RFC 2231 section.
constexpr qsizetype kParameterSectionChars = 56;

// The UTF-8 bytes of each character (code point) of text.
QList<QByteArray> utf8Characters(const QString& text) {
    QList<QByteArray> characters;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        characters << text.mid(i, length).toUtf8();
        i += length - 1;
    }
    return characters;
}

// Printable ASCII without the quote and the backslash: goes between quotes as it stands.
bool isPlainParameterValue(const QString& value) {
    return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() <= 0x7e && c != u'"' && c != u'\\';
    });
}

// RFC 2231 attribute characters (RFC 5987's attr-char); every other byte is percent-encoded.
bool isAttributeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

QByteArray percentEncoded(const QByteArray& bytes) {
    QByteArray out;
    for (const char c : bytes) {
        if (c != 0 && isAttributeChar(c)) {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        }
    }
    return out;
}

// ` attribute*=UTF-8''value`, or numbered sections ` attribute*0*=UTF-8''…;` when long, each
// section ending between two characters, on lines of their own.
QByteArray extendedParameter(const char* attribute, const QString& value) {
    QList<QByteArray> sections{QByteArray()};
    for (const QByteArray& character : utf8Characters(value)) {
        const QByteArray encoded = percentEncoded(character);
        if (!sections.last().isEmpty() &&
            sections.last().size() + encoded.size() > kParameterSectionChars)
            sections << QByteArray();
        sections.last() += encoded;
    }
    if (sections.size() == 1)
        return QByteArray(" ") + attribute + "*=UTF-8''" + sections.first();
    QByteArray out;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        out += QByteArray(i == 0 ? " " : ";\n ") + attribute + '*' + QByteArray::number(i) + '*' +
               '=' + (i == 0 ? "UTF-8''" : "") + sections.at(i);
    }
    return out;
}

// RFC 2047 words (UTF-8, base64), each holding whole characters, one a line.
QByteArray encodedWords(const QString& value) {
    QList<QByteArray> chunks{QByteArray()};
    for (const QByteArray& character : utf8Characters(value)) {
        if (!chunks.last().isEmpty() && chunks.last().size() + character.size() > kEncodedWordBytes)
            chunks << QByteArray();
        chunks.last() += character;
    }
    QByteArray out;
    for (const QByteArray& chunk : chunks) {
        if (!out.isEmpty())
            out += "\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
    }
    return out;
}

// A raw header value: the value with its parameter, on one line when the whole header fits.
QByteArray withParameter(const char* headerName, const QByteArray& value,
                         const QByteArray& parameter) {
    const qsizetype line = qsizetype(qstrlen(headerName)) + 1 + value.size() + parameter.size();
    return value + (line <= kHeaderLineLength ? "" : "\n") + parameter + '\n';
}

// The raw header values (after the colon) that carry an attachment's file name: a plain name
// quoted; any other as RFC 2231 filename*= and as RFC 2047 words in name=, for readers that
// know only one of the two.
QByteArray contentTypeWithName(const QString& fileName) {
    const QByteArray type = " application/octet-stream;";
    if (isPlainParameterValue(fileName))
        return withParameter("Content-Type", type, " name=\"" + fileName.toLatin1() + '"');
    return type + "\n name=\"" + encodedWords(fileName) + "\"\n";
}

QByteArray dispositionWithFilename(const QString& fileName) {
    const QByteArray disposition = QByteArray(" ") + dispositionName(kDispositionAttachment) + ';';
    if (isPlainParameterValue(fileName)) {
        return withParameter("Content-Disposition", disposition,
                             " filename=\"" + fileName.toLatin1() + '"');
    }
    return disposition + '\n' + extendedParameter("filename", fileName) + '\n';
}

void setRawHeader(GMimeObject* object, const char* name, const QByteArray& value) {
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (header)
        g_mime_header_set_raw_value(header, value.constData());
}

// Takes ownership of fd.
GMimeObject* newAttachmentPart(const QString& path, int fd) {
    const QString fileName = QFileInfo(path).fileName();
    GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
    g_mime_object_set_disposition(GMIME_OBJECT(part), dispositionName(kDispositionAttachment));
    g_mime_part_set_filename(part, fileName.toUtf8().constData());
    GRef<GMimeStream> stream(g_mime_stream_fs_new(fd));
    GRef<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    g_mime_part_set_content_encoding(part, contentEncoding(kTransferEncodingBase64));
    // Last: a later change of the part would have GMime write these headers again.
    setRawHeader(GMIME_OBJECT(part), "Content-Type", contentTypeWithName(fileName));
    setRawHeader(GMIME_OBJECT(part), "Content-Disposition", dispositionWithFilename(fileName));
    return GMIME_OBJECT(part);
}

ComposedMessage failed(const QString& error) {
    ComposedMessage result;
    result.error = error;
    return result;
}

} // namespace

ComposedMessage composeMessage(const MailerArguments& args, bool useBcc) {
    initGMime();

    using tessaro::recipients::Mailbox;
    const std::optional<QList<Mailbox>> sender =
        tessaro::recipients::mailboxesOfEntry(args.senderAddress.trimmed());
    if (!sender || sender->size() != 1)
        return failed(QStringLiteral("the sender address is no valid mailbox"));
    if (args.recipients.isEmpty())
        return failed(QStringLiteral("no recipient"));
    // Every address of every entry, or nothing: no recipient is left out without a word.
    QList<QList<Mailbox>> entries;
    for (const QString& entry : args.recipients) {
        std::optional<QList<Mailbox>> mailboxes =
            tessaro::recipients::mailboxesOfEntry(entry.trimmed());
        if (!mailboxes)
            return failed(QStringLiteral("a recipient is no valid address"));
        entries << std::move(*mailboxes);
    }

    // Open every attachment first: nothing is built when one of them is missing.
    QList<int> files;
    auto closeFiles = [&files] {
        for (const int fd : files)
            ::close(fd);
        files.clear();
    };
    qint64 attachmentBytes = 0;
    for (const QString& path : args.attachmentPaths) {
        QString error;
        const int fd = openRegularFile(path, &error);
        if (fd < 0) {
            closeFiles();
            return failed(error);
        }
        files << fd;
        attachmentBytes += fileSize(fd);
    }

    GRef<GMimeMessage> message(g_mime_message_new(TRUE));
    addMailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, sender->first());
    // The first address of the first entry is the To recipient. With blind copies every other
    // address is one, also one that shares the first entry; else the first entry stays in To
    // and the others are Cc.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        for (qsizetype j = 0; j < entries.at(i).size(); ++j) {
            const GMimeAddressType type = (i == 0 && j == 0) ? GMIME_ADDRESS_TYPE_TO
                                          : useBcc           ? GMIME_ADDRESS_TYPE_BCC
                                          : i == 0           ? GMIME_ADDRESS_TYPE_TO
                                                             : GMIME_ADDRESS_TYPE_CC;
            addMailbox(message.get(), type, entries.at(i).at(j));
        }
    }
    // GMime encodes text outside ASCII, and any control character, as RFC 2047 words.
    g_mime_message_set_subject(message.get(), args.subject.toUtf8().constData(), "UTF-8");

    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);

    SmtpMessage out;
    collectMailboxes(g_mime_message_get_from(message.get()), &out.recipients);
    out.sender = out.recipients.value(0);
    out.recipients.clear();
    collectMailboxes(g_mime_message_get_all_recipients(message.get()), &out.recipients);

    char* messageId = g_mime_utils_generate_message_id(messageIdDomain(out.sender).constData());
    g_mime_message_set_message_id(message.get(), messageId);
    g_free(messageId);

    GRef<GMimeMultipart> container(g_mime_multipart_new_with_subtype("mixed"));
    {
        GRef<GMimeObject> text(newTextPart(args.body));
        g_mime_multipart_add(container.get(), text.get());
    }
    for (qsizetype i = 0; i < args.attachmentPaths.size(); ++i) {
        GRef<GMimeObject> attachment(newAttachmentPart(args.attachmentPaths.at(i), files.at(i)));
        files[i] = -1; // the part's stream owns it now
        g_mime_multipart_add(container.get(), attachment.get());
    }
    files.clear();
    static_assert(kTransferEncodingNone == 0); // the multipart gets no transfer-encoding header
    g_mime_multipart_set_boundary(container.get(), nullptr); // fresh and random
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(container.get()));

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(),
                                                    GMIME_PARAM_ENCODING_METHOD_RFC2231);
    g_mime_format_options_add_hidden_header(options.get(), "Bcc");

    // Room for the whole encoding up front, so growing never copies it: base64 turns 57 bytes
    // into a 78-byte line, quoted-printable at most triples the text.
    const qint64 estimate = 16384 + attachmentBytes / 57 * 78 + 78 * args.attachmentPaths.size() +
                            qint64(args.body.size()) * 4 * 78 / 75 + args.subject.size() * 4 +
                            1024 * args.attachmentPaths.size();
    out.data.reserve(qsizetype(estimate));
    GRef<GMimeStream> stream(newByteArrayStream(&out.data));
    const gint64 written =
        g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options.get(), stream.get());
    g_mime_stream_flush(stream.get());
    if (written < 0)
        return failed(QStringLiteral("an attachment could not be read while encoding the message"));
    return {std::move(out), QString()};
}
