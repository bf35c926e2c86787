/* The three books share one list of fixed-size ids; each book is a view of
 * its array, count and limit. */
#include "books.h"

#include <cstdio>
#include <cstring>

namespace {

struct IdList {
    char (*ids)[BOOK_ID_LEN];
    int *count;
    int max;
};

/* The count as a usable bound, whatever a mirror received. */
int used(const IdList &l) {
    if (*l.count < 0) return 0;
    return *l.count > l.max ? l.max : *l.count;
}

/* id cut as it would be stored, so a long id compares with its stored form */
void stored_form(char out[BOOK_ID_LEN], const char *id) { snprintf(out, BOOK_ID_LEN, "%s", id); }

int index_of(const IdList &l, const char *id) {
    if (!id) return -1;
    char key[BOOK_ID_LEN];
    stored_form(key, id);
    for (int i = 0; i < used(l); i++)
        if (strncmp(l.ids[i], key, BOOK_ID_LEN) == 0) return i;
    return -1;
}

int add(const IdList &l, const char *id) {
    if (!id || !id[0] || used(l) >= l.max || index_of(l, id) >= 0) return 0;
    const int n = used(l);
    stored_form(l.ids[n], id);
    *l.count = n + 1;
    return 1;
}

int remove_swap(const IdList &l, const char *id) {
    const int at = index_of(l, id);
    if (at < 0) return 0;
    const int last = used(l) - 1;
    if (at != last) memcpy(l.ids[at], l.ids[last], BOOK_ID_LEN);
    memset(l.ids[last], 0, BOOK_ID_LEN);
    *l.count = last;
    return 1;
}

IdList list(Spellbook *b) { return {b->spell_ids, &b->count, SPELLBOOK_MAX}; }
IdList list(Skillbook *b) { return {b->skill_ids, &b->count, SKILLBOOK_MAX}; }
IdList list(Craftbook *b) { return {b->recipe_ids, &b->count, CRAFTBOOK_MAX}; }
/* read-only operations never write through the view */
template <typename Book> IdList view(const Book *b) { return list(const_cast<Book *>(b)); }

} // namespace

void spellbook_init(Spellbook *book) {
    if (book) memset(book, 0, sizeof(*book));
}
void skillbook_init(Skillbook *book) {
    if (book) memset(book, 0, sizeof(*book));
}
void craftbook_init(Craftbook *book) {
    if (book) memset(book, 0, sizeof(*book));
}

int spellbook_add(Spellbook *book, const char *id) { return book ? add(list(book), id) : 0; }
int skillbook_add(Skillbook *book, const char *id) { return book ? add(list(book), id) : 0; }
int craftbook_add(Craftbook *book, const char *id) { return book ? add(list(book), id) : 0; }

int spellbook_index_of(const Spellbook *book, const char *id) { return book ? index_of(view(book), id) : -1; }
int skillbook_index_of(const Skillbook *book, const char *id) { return book ? index_of(view(book), id) : -1; }
int craftbook_index_of(const Craftbook *book, const char *id) { return book ? index_of(view(book), id) : -1; }

int spellbook_has(const Spellbook *book, const char *id) { return spellbook_index_of(book, id) >= 0; }
int skillbook_has(const Skillbook *book, const char *id) { return skillbook_index_of(book, id) >= 0; }
int craftbook_has(const Craftbook *book, const char *id) { return craftbook_index_of(book, id) >= 0; }

int spellbook_remove(Spellbook *book, const char *id) { return book ? remove_swap(list(book), id) : 0; }
