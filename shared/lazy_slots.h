/* A fixed number of zeroed slots whose memory is reserved, all at once, only
 * when the first slot is asked for, and then kept for the life of the
 * process. It stands in for a large static array of plain records: a program
 * that never fills the table never pays for it, and the leak checker of the
 * test builds, which reads every byte of the program's static data at each
 * exit, does not read tens of megabytes of empty tables in every test process
 * that never uses them. Slot addresses never move, so pointers handed out stay
 * valid as they did into the static array. One thread: no locking. */
#ifndef VASKORO_SHARED_LAZY_SLOTS_H
#define VASKORO_SHARED_LAZY_SLOTS_H

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "vaskoro/n_log.h"

template <typename T, int Capacity> class LazySlots {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "zeroed memory must be the record's empty state, as in a static array");
    static_assert(Capacity > 0, "a table holds at least one slot");

  public:
    LazySlots() = default;
    LazySlots(const LazySlots &) = delete;
    LazySlots &operator=(const LazySlots &) = delete;
    /* The block is deliberately not freed: pointers into it stay valid to
     * the very end, whatever order static objects go in. */
    ~LazySlots() = default;

    /* Slot i (0 .. Capacity - 1) for filling, reserving the whole zeroed
     * block on first use. NULL when i is outside the table or the block
     * cannot be reserved (logged; nothing changes, a later call tries again). */
    T *reserve(int i) {
        if (i < 0 || i >= Capacity) return nullptr;
        if (!slots_) {
            slots_ = static_cast<T *>(calloc(Capacity, sizeof(T)));
            if (!slots_) {
                n_log(LOG_ERR, "no memory for a table of %d records of %zu bytes", Capacity, sizeof(T));
                return nullptr;
            }
        }
        return &slots_[i];
    }

    /* Slot i of a block already reserved: only for slots the caller filled
     * through reserve, i.e. below its own count. */
    T &operator[](int i) const { return slots_[i]; }

    /* The first n slots back to zero (n at most the slots filled); nothing
     * to do when the block was never reserved. */
    void zero(int n) {
        if (slots_ && n > 0) memset(static_cast<void *>(slots_), 0, sizeof(T) * static_cast<size_t>(n));
    }

  private:
    T *slots_ = nullptr;
};

#endif
