/* The table half of every content family: a fixed number of definition
 * records in load order (their memory reserved on the first insert, see
 * lazy_slots.h), a count, and an optional id index created on the first
 * insert. Loaders fill it through append only; everyone else reads it
 * through get, get_by_index and count. Pointers handed out stay valid until
 * clear, which zeroes the records in place (they then point at empty records,
 * never at freed memory). One thread: no locking. */
#ifndef VASKORO_SHARED_DEF_TABLE_H
#define VASKORO_SHARED_DEF_TABLE_H

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "lazy_slots.h"
#include "vaskoro/n_hash.h"

/* Def: the plain record. Capacity: the family's limit. IndexSize: initial
 * bucket count of the id index, 0 for a family that has none (lookups scan).
 * Id: the record's id field. */
template <typename Def, int Capacity, size_t IndexSize, char (Def::*Id)[64]>
class DefTable {
    static_assert(std::is_trivially_copyable_v<Def>, "definition records are plain values");
    static_assert(Capacity > 0, "a table holds at least one record");

  public:
    using record_type = Def;
    static constexpr int capacity = Capacity;

    DefTable() = default;
    DefTable(const DefTable &) = delete;
    DefTable &operator=(const DefTable &) = delete;
    ~DefTable() {
        if (index_) destroy_ht(&index_);
    }

    /* The record with that id, or NULL (also for a NULL id). With an index
     * the index's answer alone; without one the first match in load order. */
    const Def *get(const char *id) const {
        if (!id) return nullptr;
        if (index_) {
            void *found = nullptr;
            return ht_get_ptr(index_, id, &found) ? static_cast<const Def *>(found) : nullptr;
        }
        return scan(id);
    }

    /* The first record in load order with that id, or NULL: the loaders'
     * duplicate check, which never trusts the index. */
    const Def *scan(const char *id) const {
        if (!id) return nullptr;
        for (int i = 0; i < count_; i++)
            if (strcmp(records_[i].*Id, id) == 0) return &records_[i];
        return nullptr;
    }

    int count() const { return count_; }
    bool full() const { return count_ >= Capacity; }

    /* Record index (0 .. count - 1), or NULL outside that range. */
    const Def *get_by_index(int index) const {
        return (index >= 0 && index < count_) ? &records_[index] : nullptr;
    }

    /* Copies a filled record to the end and indexes it by its id. Returns the
     * stored record, or NULL (nothing stored) when the table is full, rec is
     * NULL or the table's memory cannot be reserved (logged there): the
     * loader logs the limit before it reads the file. */
    const Def *append(const Def *rec) {
        if (!rec || full()) return nullptr;
        Def *slot = records_.reserve(count_);
        if (!slot) return nullptr;
        memcpy(static_cast<void *>(slot), rec, sizeof(Def));
        /* the scan and the index key are C strings whatever the filler wrote */
        (slot->*Id)[sizeof(slot->*Id) - 1] = '\0';
        count_++;
        index_record(slot);
        return slot;
    }

    /* Drops the index and zeroes every record; count 0. Cannot fail. */
    void clear() {
        if (index_) destroy_ht(&index_);
        index_failed_ = false;
        /* the records past count_ were never written since the last clear */
        records_.zero(count_);
        count_ = 0;
    }

  private:
    /* An index that misses records would answer NULL for them "alone", so
     * once creating it or putting into it fails, it is dropped and lookups
     * scan until the next clear. */
    void index_record(Def *slot) {
        if (IndexSize == 0 || index_failed_) return;
        if (!index_) index_ = new_ht(IndexSize);
        if (!index_ || !ht_put_ptr(index_, slot->*Id, slot, nullptr, nullptr)) {
            if (index_) destroy_ht(&index_);
            index_failed_ = true;
        }
    }

    LazySlots<Def, Capacity> records_;
    int count_ = 0;
    HASH_TABLE *index_ = nullptr;
    bool index_failed_ = false;
};

/* Defines a family's four public readers over its table: get (by id, NULL
 * when absent), count, get_by_index (NULL outside 0 .. count - 1) and clear
 * (cannot fail), each forwarding to the DefTable of the same name. The
 * functions' names are spelled out at the use so a search for one finds it. */
#define DEF_TABLE_READERS(table, Def, get_fn, count_fn, get_by_index_fn, clear_fn) \
    const Def *get_fn(const char *id) { return (table).get(id); }                 \
    int count_fn(void) { return (table).count(); }                                \
    const Def *get_by_index_fn(int index) { return (table).get_by_index(index); } \
    void clear_fn(void) { (table).clear(); }

#endif
