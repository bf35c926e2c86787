/* An environment variable set for one scope: the previous value (or its
 * absence) comes back when the object goes. Header-only. */
#ifndef VASKORO_TEST_SCOPED_ENV_H
#define VASKORO_TEST_SCOPED_ENV_H

#include <stdlib.h>

#include <string>

class ScopedEnv {
  public:
    ScopedEnv(const std::string &name, const std::string &value) : name_(name) {
        const char *old = getenv(name.c_str());
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

#endif
