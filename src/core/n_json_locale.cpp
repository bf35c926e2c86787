/* Per-thread "C" numeric locale around JSON parsing and printing: uselocale
 * swaps the calling thread's locale only, so no other thread ever sees a
 * decimal point change under it. */
#include "vaskoro/n_json_locale.h"

#include <cjson/cJSON.h>

#include "vaskoro/n_log.h"

/* Made once and kept for the life of the process: newlocale allocates, and
 * a loader may run thousands of times. A function-local static is
 * initialised exactly once even when threads race to the first use. */
static locale_t c_numeric_locale(void) {
    static const locale_t loc = [] {
        locale_t made = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
        if (made == (locale_t)0)
            n_log(LOG_ERR, "json locale: cannot create the C numeric locale, parsing under the thread's own");
        return made;
    }();
    return loc;
}

JsonNumericLocale::JsonNumericLocale() : previous_((locale_t)0) {
    locale_t c = c_numeric_locale();
    if (c != (locale_t)0) previous_ = uselocale(c);
}

JsonNumericLocale::~JsonNumericLocale() {
    /* uselocale returned LC_GLOBAL_LOCALE when the thread followed the
     * process locale; handing that back makes it follow it again. */
    if (previous_ != (locale_t)0) uselocale(previous_);
}

cJSON *json_parse_c_locale(const char *text, size_t len) {
    if (!text) return nullptr;
    JsonNumericLocale guard;
    return cJSON_ParseWithLength(text, len);
}

char *json_print_c_locale(const cJSON *item) {
    if (!item) return nullptr;
    JsonNumericLocale guard;
    return cJSON_PrintUnformatted(item);
}
