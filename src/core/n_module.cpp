/* Shared libraries opened at run time through the dynamic loader. The loader
 * keeps one error text per process between calls; each failure is copied at
 * once into a thread-local text, which is what callers read. */
#include "vaskoro/n_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* This thread's last module error; emptied at the start of each open and
 * lookup. */
static thread_local char _n_module_last_error[N_MODULE_ERROR_SIZE];

/* Forms "<action> <subject>: <loader message>" as this thread's error text
 * and logs it at DEBUG. */
static void set_module_error(const char *action, const char *subject, const char *loader_text) {
    snprintf(_n_module_last_error, sizeof(_n_module_last_error), "%s %s: %s", action, subject,
             loader_text ? loader_text : "no description");
    n_log(LOG_DEBUG, "%s", _n_module_last_error);
}

N_MODULE *n_module_open(const char *path) {
    _n_module_last_error[0] = '\0';
    __n_assert(path, return NULL);
    void *handle = dlopen(path, RTLD_LAZY);
    if (!handle) {
        set_module_error("cannot open", path, dlerror());
        return NULL;
    }
    N_MODULE *module = static_cast<N_MODULE *>(calloc(1, sizeof(N_MODULE)));
    if (!module) {
        set_module_error("cannot open", path, "out of memory");
        dlclose(handle);
        return NULL;
    }
    module->handle = handle;
    return module;
}

void *n_module_symbol(N_MODULE *module, const char *name) {
    _n_module_last_error[0] = '\0';
    __n_assert(module, return NULL);
    __n_assert(module->handle, return NULL);
    __n_assert(name, return NULL);
    /* A symbol may legitimately be NULL: only the loader's own error text
     * tells a failure, so the old one is cleared first. */
    dlerror();
    void *sym = dlsym(module->handle, name);
    if (!sym) {
        const char *err = dlerror();
        if (err) set_module_error("no symbol", name, err);
    }
    return sym;
}

int n_module_close(N_MODULE **module) {
    if (!module || !*module) return TRUE;
    int ok = TRUE;
    if ((*module)->handle && dlclose((*module)->handle) != 0) {
        set_module_error("cannot close", "module", dlerror());
        ok = FALSE;
    }
    free(*module);
    *module = NULL;
    return ok;
}

const char *n_module_error(void) { return _n_module_last_error; }

const char *n_module_extension(void) { return ".so"; }
