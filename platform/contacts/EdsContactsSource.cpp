/*
 * Reads the contacts through a chain of asynchronous calls, each started by the callback of the
 * one before: start, registryReady, readBooks, then bookConnected and contactsRead once per book.
 * A heap-allocated Call travels along as the user data, and each callback takes ownership of it
 * first, so it is freed on whichever path the callback leaves. The books run side by side and
 * share only mPending, which bookDone counts down to trigger finish. mDone marks the end, by
 * result or by cancel, and a late callback that finds it set only cleans up.
 */
#include "contacts/EdsContactsSource.h"

#include "contacts/ContactCard.h"
#include "core/GObjectPtr.h"
#include "core/SystemLog.h"

#include <libebook/libebook.h>

#include <QPointer>

// What an asynchronous call carries: the source, which may be gone by the time the call ends,
// and the book it is about.
struct EdsContactsSource::Call {
    QPointer<EdsContactsSource> source;
    // Stays -1 for the registry call, which is about no book; otherwise it indexes mBookNames and
    // mBookContacts.
    int book = -1;

    // The source this call reports to, unless it has gone or ended meanwhile.
    EdsContactsSource* liveSource() const {
        return source && !source->mDone ? source.data() : nullptr;
    }
};

namespace {

QString errorText(const GError* error) {
    return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

bool wasCancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

EdsContactsSource::EdsContactsSource(QObject* parent)
    : ContactsSource(parent), mCancellable(g_cancellable_new()) {}

// Calls still under way end after this object is gone. Their QPointer is null by then, so the
// callbacks release what they hold and touch nothing here.
EdsContactsSource::~EdsContactsSource() {
    cancel();
    if (mRegistry)
        g_object_unref(mRegistry);
    g_object_unref(mCancellable);
}

QString EdsContactsSource::description() const {
    return QStringLiteral("the desktop's address books");
}

void EdsContactsSource::start() {
    e_source_registry_new(mCancellable, &EdsContactsSource::registryReady, new Call{this});
}

// Cancelling does not take the callbacks back: they still run, and mDone, set first, makes
// liveSource turn them away. Neither mDone nor the cancellable is ever reset, so a cancelled
// source cannot be started again.
void EdsContactsSource::cancel() {
    mDone = true;
    g_cancellable_cancel(mCancellable);
}

void EdsContactsSource::registryReady(GObject*, GAsyncResult* result, void* data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    g_autoptr(GError) error = nullptr;
    tessaro::GObjectPtr<ESourceRegistry> registry(e_source_registry_new_finish(result, &error));
    EdsContactsSource* self = call->liveSource();
    if (!self)
        return;
    if (!registry) {
        // No session bus, or no Evolution Data Server on it.
        tessaro::logLine(QStringLiteral("Contacts: the desktop's address books cannot be read: %1")
                             .arg(errorText(error)));
        self->finish();
        return;
    }
    // The reference moves to mRegistry and is dropped in the destructor.
    self->mRegistry = registry.release();
    self->readBooks();
}

void EdsContactsSource::readBooks() {
    GList* sources = e_source_registry_list_enabled(mRegistry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    std::vector<ESource*> books;
    for (GList* s = sources; s; s = s->next)
        books.push_back(E_SOURCE(s->data));
    // Sized before the first connect, because each callback writes to its book's slot by index.
    mBookContacts.resize(books.size());
    for (ESource* book : books)
        mBookNames << QString::fromUtf8(e_source_get_display_name(book));
    // The full count has to stand before any book can report. With no books bookDone would never
    // run, so finish is called directly.
    mPending = int(books.size());
    if (books.empty())
        finish();
    for (size_t i = 0; i < books.size(); ++i) {
        e_book_client_connect(books[i], kConnectSeconds, mCancellable,
                              &EdsContactsSource::bookConnected, new Call{this, int(i)});
    }
    // Releases the list and its reference on each source. The names were copied above, so later
    // log lines do not need the sources.
    g_list_free_full(sources, g_object_unref);
}

void EdsContactsSource::bookConnected(GObject*, GAsyncResult* result, void* data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    g_autoptr(GError) error = nullptr;
    tessaro::GObjectPtr<EClient> connected(e_book_client_connect_finish(result, &error));
    EdsContactsSource* self = call->liveSource();
    if (!self)
        return;
    if (!connected) {
        if (!wasCancelled(error))
            tessaro::logLine(
                QStringLiteral("Contacts: the address book \"%1\" cannot be opened: %2")
                    .arg(self->mBookNames.value(call->book), errorText(error)));
        // A book that fails still counts as done; otherwise mPending would never reach 0 and the
        // contacts of the other books would not be delivered.
        self->bookDone();
        return;
    }
    // The read below holds the client until contactsRead lets go of it.
    EClient* client = connected.release();
    EBookQuery* query = e_book_query_field_exists(E_CONTACT_EMAIL);
    char* sexp = e_book_query_to_string(query);
    e_book_query_unref(query);
    // The same Call goes on to contactsRead, hence the release: the unique_ptr would free it at
    // the end of this function.
    e_book_client_get_contacts(E_BOOK_CLIENT(client), sexp, self->mCancellable,
                               &EdsContactsSource::contactsRead, call.release());
    g_free(sexp);
}

// There is no early return for a source that has gone, since the contacts, the error and the
// client must be released in that case too.
void EdsContactsSource::contactsRead(GObject* object, GAsyncResult* result, void* data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GSList* contacts = nullptr;
    const bool ok =
        e_book_client_get_contacts_finish(E_BOOK_CLIENT(object), result, &contacts, &error);
    if (EdsContactsSource* self = call->liveSource()) {
        if (ok) {
            for (GSList* c = contacts; c; c = c->next)
                appendContactRecords(E_CONTACT(c->data), self->mBookContacts[size_t(call->book)]);
        } else if (!wasCancelled(error)) {
            tessaro::logLine(QStringLiteral("Contacts: the address book \"%1\" cannot be read: %2")
                                 .arg(self->mBookNames.value(call->book), errorText(error)));
        }
        self->bookDone();
    }
    g_slist_free_full(contacts, g_object_unref);
    g_clear_error(&error);
    g_object_unref(object); // the client that bookConnected opened
}

void EdsContactsSource::bookDone() {
    if (--mPending == 0)
        finish();
}

void EdsContactsSource::finish() {
    if (mDone)
        return;
    mDone = true;
    QList<BC_SimpleContact> all;
    // Joined by book index, not by order of arrival: if book 1 answers before book 0, its contacts
    // still come second.
    for (QList<BC_SimpleContact>& book : mBookContacts)
        all.append(std::move(book));
    // Emitted last, with mDone already set: no member is used after it, and a cancel() from a
    // receiver changes nothing.
    Q_EMIT finished(all);
}
