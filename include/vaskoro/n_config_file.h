/* Vaskoro library: sectioned key=value files. Every occurrence of a repeated
 * [section] and of a repeated key is kept, numbered by order of appearance;
 * queries go by section name and occurrence, key and occurrence; the whole
 * writes back out so that loading it again gives the same contents. */
#ifndef VASKORO_N_CONFIG_FILE_H
#define VASKORO_N_CONFIG_FILE_H

#include <stddef.h>
#include <stdio.h>

#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Name of the section holding the entries before any header; always the
 * first section of a file, also when empty. */
#define CONFIG_FILE_DEFAULT_SECTION "__DEFAULT__"
/* Bytes of the line buffer: a line holds at most 1023 characters, the rest
 * of a longer one is read as the next line. */
#define CONFIG_FILE_LINE_SIZE 1024
/* Buckets of each section's entry table. */
#define CONFIG_FILE_SECTION_BUCKETS 16

/* One entry name of a section and the occurrence numbers its values are
 * stored under, in file order (0, 1, 2, ... unless another name's keys got
 * in the way: "a" with 11 occurrences and "a1" share the key "a10"). */
typedef struct CONFIG_FILE_ENTRY_NAME {
    char *name;                /* owned */
    size_t *occurrences;       /* the k of each value's key name%zu, in order */
    size_t nb_occurrences;     /* values of this name */
    size_t max_occurrences;    /* room in occurrences */
} CONFIG_FILE_ENTRY_NAME;

/* One stored value of a section: its name and the k of its key name%zu. */
typedef struct CONFIG_FILE_ENTRY_REF {
    CONFIG_FILE_ENTRY_NAME *name; /* not owned */
    size_t key_number;
} CONFIG_FILE_ENTRY_REF;

typedef struct CONFIG_FILE_SECTION {
    char *section_name;        /* owned */
    HASH_TABLE *entries;       /* "name%zu" -> owned string or NULL (HASH_PTR, free_no_null) */
    LIST *entry_names;         /* CONFIG_FILE_ENTRY_NAME, in order of first appearance */
    HASH_TABLE *entry_index;   /* name -> its CONFIG_FILE_ENTRY_NAME (not owned) */
    CONFIG_FILE_ENTRY_REF *entry_order; /* every stored value, in file order (owned array) */
    size_t nb_entries;         /* values in entry_order */
    size_t max_entries;        /* room in entry_order */
} CONFIG_FILE_SECTION;

typedef struct CONFIG_FILE {
    char *filename;            /* owned copy of the path (or name) it was read from */
    LIST *sections;            /* CONFIG_FILE_SECTION, in file order */
} CONFIG_FILE;

/* Reads filename. Each bad line is logged at ERR, adds 1 to *errors (the
 * caller zeroes it; NULL counts nothing) and is skipped. The parsed file,
 * also when lines were bad; NULL (counted) when the file cannot be opened
 * or memory runs out. Free it with destroy_config_file. */
CONFIG_FILE *load_config_file(char *filename, int *errors);
/* The same parse from an open stream (not closed here); name stands for the
 * file in log lines and in the result's filename. */
CONFIG_FILE *load_config_file_from_stream(FILE *in, const char *name, int *errors);
/* The text write_config_file writes: the default section's entries first
 * with no header, then each other section under its own "[name]" header
 * (also when empty or named like the one before); in each, the entries in
 * the order they were read as "name=value" ("name=" for NULL), a value the
 * loader would otherwise cut or trim in double quotes. The order keeps each
 * value's key: loading the text again numbers every name's values as the
 * first load did. A new N_STR, or NULL on failure. */
N_STR *config_file_to_nstr(CONFIG_FILE *cfg_file);
/* Writes config_file_to_nstr's text to filename (0600) through a ".tmp"
 * file and one rename. TRUE; FALSE (logged) when anything fails, the file
 * that was there left as it was. */
int write_config_file(CONFIG_FILE *cfg_file, char *filename);

/* Sections named section_name; with NULL, all of them (the default section
 * included). 0 on NULL cfg_file. */
size_t get_nb_config_file_sections(CONFIG_FILE *cfg_file, const char *section_name);
/* How many occurrences of entry the section_position-th section named
 * section_name holds (counting keys entry0, entry1, ... while present); 0
 * when there is no such section. */
size_t get_nb_config_file_sections_entries(CONFIG_FILE *cfg_file, const char *section_name,
                                           size_t section_position, char *entry);
/* The value of the entry_position-th occurrence of entry in the
 * section_position-th section named section_name; it stays the
 * CONFIG_FILE's. NULL when absent or when the value was empty. */
char *get_config_section_value(CONFIG_FILE *cfg_file, char *section_name, size_t section_position,
                               char *entry, size_t entry_position);
/* Frees everything and sets *cfg_file to NULL. TRUE, or FALSE for NULL. */
int destroy_config_file(CONFIG_FILE **cfg_file);
/* Frees one CONFIG_FILE_SECTION (the sections list's item destructor). */
void destroy_config_file_section(void *section);
/* free(ptr) when ptr is not NULL: the value destructor of the tables. */
void free_no_null(void *ptr);

#endif
