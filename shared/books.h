/* What a character knows: the spellbook, the skillbook and the craftbook,
 * plain lists of ids in places 0 .. count - 1. The server keeps the
 * authoritative copies; the client's book windows keep mirrors. */
#ifndef VASKORO_SHARED_BOOKS_H
#define VASKORO_SHARED_BOOKS_H

#define SPELLBOOK_MAX 20
#define SKILLBOOK_MAX 32
#define CRAFTBOOK_MAX 128
#define BOOK_ID_LEN 64 /* ids keep at most 63 characters */

typedef struct Spellbook {
    char spell_ids[SPELLBOOK_MAX][BOOK_ID_LEN];
    int count;
} Spellbook;

typedef struct Skillbook {
    char skill_ids[SKILLBOOK_MAX][BOOK_ID_LEN];
    int count;
} Skillbook;

typedef struct Craftbook {
    char recipe_ids[CRAFTBOOK_MAX][BOOK_ID_LEN];
    int count;
} Craftbook;

/* Everything zero. */
void spellbook_init(Spellbook *book);
void skillbook_init(Skillbook *book);
void craftbook_init(Craftbook *book);

/* Appends id (cut to 63 characters). 1 added; 0 for a NULL book or id, an
 * empty id, a full book or an id already held. */
int spellbook_add(Spellbook *book, const char *id);
int skillbook_add(Skillbook *book, const char *id);
int craftbook_add(Craftbook *book, const char *id);

/* 1 when the book holds id, else 0. */
int spellbook_has(const Spellbook *book, const char *id);
int skillbook_has(const Skillbook *book, const char *id);
int craftbook_has(const Craftbook *book, const char *id);

/* The place of id, or -1. */
int spellbook_index_of(const Spellbook *book, const char *id);
int skillbook_index_of(const Skillbook *book, const char *id);
int craftbook_index_of(const Craftbook *book, const char *id);

/* Forgets a spell: the last id moves into its place. 1 removed, 0 when not
 * held. */
int spellbook_remove(Spellbook *book, const char *id);

#endif
