/* Scoped "C" numeric locale for JSON parsing and printing, per thread.
 * JSON numbers always use '.', whatever locale the process runs under; the
 * switch must not touch the process-wide locale, because the network threads
 * log and format numbers while a loader runs on another thread. */
#ifndef VASKORO_N_JSON_LOCALE_H
#define VASKORO_N_JSON_LOCALE_H

#include <cstddef>
#include <locale.h>

struct cJSON;

/* While alive, the calling thread's locale is a "C" locale (made once per
 * process with newlocale); the destructor puts back exactly the locale the
 * thread had, on every path out of the scope. Other threads are untouched.
 * When the "C" locale cannot be made (logged once) the guard changes nothing
 * and active() is false. Not copyable; use it on one thread only. */
class JsonNumericLocale {
  public:
    JsonNumericLocale();
    ~JsonNumericLocale();
    JsonNumericLocale(const JsonNumericLocale &) = delete;
    JsonNumericLocale &operator=(const JsonNumericLocale &) = delete;

    /* True when the thread runs under the "C" locale because of this guard. */
    bool active() const { return previous_ != (locale_t)0; }

  private:
    locale_t previous_; /* the thread's locale before, (locale_t)0 when inactive */
};

/* Parses len bytes of text (no terminator needed) under the guard. Returns
 * the tree (the caller frees it with cJSON_Delete), or NULL for NULL text,
 * invalid JSON or no memory; logs nothing, the caller knows what was read. */
cJSON *json_parse_c_locale(const char *text, size_t len);

/* Prints item without whitespace under the guard. Returns a malloc'ed text
 * the caller frees with free(), or NULL for NULL item or no memory. */
char *json_print_c_locale(const cJSON *item);

#endif
