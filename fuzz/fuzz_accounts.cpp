// The account file reader over any bytes: never a crash, and a record it
// accepts has a valid name, key material of the sizes the checks need and a
// character within the bag's and the hotbar's bounds, with at most the
// bound of remembered addresses, each a digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Account acc;
    if (account_from_text(reinterpret_cast<const char *>(data), size, "fuzz", &acc)) {
        if (!account_name_valid(acc.name.c_str())) abort();
        if (acc.salt_hex.size() != ACCOUNT_SALT_BYTES * 2 || acc.key_hex.size() != ACCOUNT_KEY_BYTES * 2) abort();
        /* the addresses logged in from: at most the bound, each a digest */
        if (acc.addresses.size() > ACCOUNT_ADDRESSES_MAX) abort();
        for (const std::string &a : acc.addresses)
            if (a.size() != ACCOUNT_ADDRESS_DIGEST_HEX) abort();
        /* a character it accepts fits the bag and the hotbar the server indexes */
        const Character &ch = acc.ch;
        if (ch.created) {
            if (ch.inv.capacity < INVENTORY_CAPACITY_MIN || ch.inv.capacity > INVENTORY_CAPACITY_MAX) abort();
            for (const InvSlot &s : ch.inv.slots)
                if (s.type < ITEM_NONE || s.type > ITEM_ARROW || (s.type != ITEM_NONE && s.stack_count < 1)) abort();
            for (const CharacterHotbarSlot &h : ch.hotbar)
                if (h.type < 0 || h.type >= CHARACTER_HOTBAR_TYPES || h.id.size() > 63) abort();
        }
    }
    return 0;
}
