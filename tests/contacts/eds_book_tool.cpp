// tessaro_eds_book [--book NAME] [--disabled] FILE.vcf
//
// Fills an address book of the Evolution Data Server on the session bus with the cards of FILE,
// through EBookClient, as an address-book program would: the built-in personal book, or with
// --book a local book of that name (made when it is missing). --disabled switches the book off
// in the registry afterwards. Tests run it on their own bus.

#include <libebook/libebook.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes over the error, frees it and returns the exit status for main. A null error is allowed,
// since the call for the built-in book has no error argument; the text is then just "failed".
int fail(const char* what, GError* error) {
    std::fprintf(stderr, "tessaro_eds_book: %s: %s\n", what, error ? error->message : "failed");
    g_clear_error(&error);
    return 1;
}

// Returns a reference that the caller owns, whether the book was found or made, or null on
// failure. Of several books with the same name, the first in the list is taken.
ESource* localBook(ESourceRegistry* registry, const char* name, GError** error) {
    GList* books = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    ESource* found = nullptr;
    for (GList* b = books; b && !found; b = b->next) {
        if (g_strcmp0(e_source_get_display_name(E_SOURCE(b->data)), name) == 0)
            found = E_SOURCE(g_object_ref(b->data));
    }
    // This drops the list's own references; the match survives because it was given one more
    // above.
    g_list_free_full(books, g_object_unref);
    if (found)
        return found;
    // The new book is put together on a scratch source, and parent and backend name have to be set
    // before the commit hands it to the registry.
    ESource* scratch = e_source_new(nullptr, nullptr, error);
    if (!scratch)
        return nullptr;
    e_source_set_display_name(scratch, name);
    e_source_set_parent(scratch, "local-stub");
    auto* extension = static_cast<ESourceBackend*>(
        e_source_get_extension(scratch, E_SOURCE_EXTENSION_ADDRESS_BOOK));
    e_source_backend_set_backend_name(extension, "local");
    if (!e_source_registry_commit_source_sync(registry, scratch, nullptr, error)) {
        g_object_unref(scratch);
        return nullptr;
    }
    // The registry keeps an object of its own for the committed source. It is fetched by the
    // scratch's UID, because main goes on to open and change that one.
    ESource* committed = e_source_registry_ref_source(registry, e_source_get_uid(scratch));
    g_object_unref(scratch);
    return committed;
}

// The cards of a file, each from its BEGIN:VCARD to its END:VCARD line.
std::vector<std::string> cardsOf(const std::string& text) {
    std::vector<std::string> cards;
    size_t at = 0;
    while ((at = text.find("BEGIN:VCARD", at)) != std::string::npos) {
        const size_t end = text.find("END:VCARD", at);
        if (end == std::string::npos)
            break;
        // END:VCARD is 9 characters long. For "BEGIN:VCARD\nEND:VCARD\n" at is 0 and end is 12, so
        // the card is the first 21 characters and the search goes on at 21. A last card without an
        // end is dropped.
        cards.push_back(text.substr(at, end + 9 - at));
        at = end + 9;
    }
    return cards;
}

} // namespace

int main(int argc, char** argv) {
    const char* bookName = nullptr;
    bool disabled = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        // --book counts as the option only when another argument follows it, which is taken as the
        // name whatever it looks like.
        if (std::strcmp(argv[i], "--book") == 0 && i + 1 < argc)
            bookName = argv[++i];
        else if (std::strcmp(argv[i], "--disabled") == 0)
            disabled = true;
        else
            file = argv[i];
    }
    if (!file) {
        std::fprintf(stderr, "usage: tessaro_eds_book [--book NAME] [--disabled] FILE.vcf\n");
        return 2;
    }
    gchar* contents = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(file, &contents, nullptr, &error))
        return fail("cannot read the file", error);
    const std::vector<std::string> cards = cardsOf(contents);
    g_free(contents);

    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        return fail("no source registry", error);
    ESource* book = bookName ? localBook(registry, bookName, &error)
                             : e_source_registry_ref_builtin_address_book(registry);
    if (!book)
        return fail("no address book", error);
    EClient* client = e_book_client_connect_sync(book, 1, nullptr, &error);
    if (!client)
        return fail("cannot open the address book", error);
    // The first card that fails ends the program with status 1; cards added before it stay in the
    // book.
    for (const std::string& card : cards) {
        EContact* contact = e_contact_new_from_vcard(card.c_str());
        gchar* uid = nullptr;
        const gboolean added = e_book_client_add_contact_sync(
            E_BOOK_CLIENT(client), contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error);
        g_object_unref(contact);
        g_free(uid);
        if (!added)
            return fail("cannot add a contact", error);
    }
    // Done last, so the book is still switched on while it is opened and filled. The flag changes
    // only this process's object until it is written.
    if (disabled) {
        e_source_set_enabled(book, FALSE);
        if (!e_source_write_sync(book, nullptr, &error))
            return fail("cannot switch the book off", error);
    }
    g_object_unref(client);
    g_object_unref(book);
    g_object_unref(registry);
    // A file without a whole card reaches this point too, and counts as success with "added 0".
    std::printf("added %zu\n", cards.size());
    return 0;
}
