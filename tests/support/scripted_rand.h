/* A scripted random source for the rule book: installs itself as the rules'
 * source for its lifetime and hands out the given draws in order, counting
 * them, so a test states exactly which draws a rule consumes. Running past
 * the script fails the test. */
#ifndef VASKORO_TEST_SCRIPTED_RAND_H
#define VASKORO_TEST_SCRIPTED_RAND_H

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "rules_rand.h"

class ScriptedRand {
  public:
    explicit ScriptedRand(std::vector<int> draws = {}) : draws_(std::move(draws)) { rules_rand_set(&next, this); }
    ~ScriptedRand() { rules_rand_set(nullptr, nullptr); }
    ScriptedRand(const ScriptedRand &) = delete;
    ScriptedRand &operator=(const ScriptedRand &) = delete;

    /* Replaces the script and restarts the count. */
    void script(std::vector<int> draws) {
        draws_ = std::move(draws);
        used_ = 0;
    }
    /* Draws taken since the script was set. */
    size_t used() const { return used_; }

  private:
    static int next(void *ud) {
        auto *self = static_cast<ScriptedRand *>(ud);
        if (self->used_ >= self->draws_.size()) {
            ADD_FAILURE() << "a rule drew more than the " << self->draws_.size() << " scripted values";
            self->used_++;
            return 0;
        }
        return self->draws_[self->used_++];
    }
    std::vector<int> draws_;
    size_t used_ = 0;
};

#endif
