/* Vaskoro library: shared libraries opened at run time (N_MODULE) and their
 * symbols looked up, with the last loader error kept per thread, so one
 * thread's failure never shows in another thread's text. */
#ifndef VASKORO_N_MODULE_H
#define VASKORO_N_MODULE_H

/* Size of a thread's last-error text, its terminator included. */
#define N_MODULE_ERROR_SIZE 512

/* An open shared library. Owned by the caller; freed by n_module_close. */
typedef struct N_MODULE {
    void *handle; /* the dynamic loader's handle */
} N_MODULE;

/* Opens the shared library at path with lazy binding. A new N_MODULE, or NULL
 * with this thread's error text "cannot open <path>: <loader message>" (also
 * logged at DEBUG); a NULL path is refused with the DEBUG assertion line. A
 * path without a '/' is searched for as the loader searches libraries. */
N_MODULE *n_module_open(const char *path);
/* The address of symbol name in module, or NULL with this thread's error text
 * "no symbol <name>: <loader message>". A successful lookup leaves the text
 * empty. NULL module, handle or name: DEBUG assertion line, NULL. */
void *n_module_symbol(N_MODULE *module, const char *name);
/* Closes the library, frees the record and sets *module to NULL: TRUE, or
 * FALSE when the loader refuses to close it (error text "cannot close
 * module: ..."; the record is freed all the same). NULL or an already-NULL
 * module: TRUE. */
int n_module_close(N_MODULE **module);
/* This thread's last module error text; "" when none. Valid until this
 * thread's next module call. Cannot fail. */
const char *n_module_error(void);
/* The file name extension of shared libraries here: ".so". Cannot fail. */
const char *n_module_extension(void);

#endif
