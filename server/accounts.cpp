/* Account files and password keys (scrypt through OpenSSL). */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cJSON.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "json_utils.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

// New passwords use these r and p values, and the caller picks n. All three are stored in the
// account, and account_check_password derives with the stored ones, so changing them here affects
// only passwords set afterwards.
const uint64_t kScryptR = 8;
const uint64_t kScryptP = 1;

// Writes two lowercase digits per byte, high half first, so the byte 0xA7 becomes "a7". from_hex
// accepts exactly this form.
std::string to_hex(const unsigned char *b, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

// Fills out only from exactly 2 * n lowercase digits; uppercase is refused. On false, out may
// already hold the bytes read before the bad digit.
bool from_hex(const std::string &s, unsigned char *out, size_t n) {
    if (s.size() != n * 2) return false;
    for (size_t i = 0; i < n; i++) {
        int v = 0;
        for (int k = 0; k < 2; k++) {
            char c = s[i * 2 + k];
            int x = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (x < 0) return false;
            // For "a7", v is 10 after the first digit and 10 * 16 + 7 = 167 after the second.
            v = v * 16 + x;
        }
        out[i] = (unsigned char)v;
    }
    return true;
}

/* scrypt memory bound: 128 * r * N plus slack. */
bool derive(const char *pw, size_t len, const unsigned char *salt, uint64_t n, uint64_t r, uint64_t p,
            unsigned char *key) {
    // With r = 8 and n = 16384, scrypt's table takes 128 * 8 * 16384 bytes = 16 MiB, so the bound
    // is 33 MiB. OpenSSL refuses a derivation that needs more than maxmem. At the largest values
    // account_from_text accepts (n = 2^24, r = 64) the product is 2^38, well inside 64 bits.
    uint64_t maxmem = 128ULL * r * n * 2 + (1ULL << 20);
    // scrypt takes only a power of two above 1 as n; any other value fails here and is logged.
    if (EVP_PBE_scrypt(pw, len, salt, ACCOUNT_SALT_BYTES, n, r, p, maxmem, key, ACCOUNT_KEY_BYTES) != 1) {
        n_log(LOG_ERR, "accounts: scrypt derivation failed (N=%llu r=%llu p=%llu)", (unsigned long long)n,
              (unsigned long long)r, (unsigned long long)p);
        return false;
    }
    return true;
}

// While this is null, writes go ahead. A hook that returns false makes account_write fail before
// it touches the file.
AccountWriteFault g_write_fault = nullptr;
void *g_write_fault_ud = nullptr;

} // namespace

// Returns the first ACCOUNT_ADDRESS_DIGEST_HEX digits of a SHA-256, or "" on failure, which
// account_remember_address ignores. A valid account name holds no newline, so the separator keeps
// name and address from running into each other.
std::string account_address_digest(const std::string &name, const std::string &address) {
    /* keyed by the name: one address reads differently in every account */
    const std::string in = "vaskoro-address\n" + name + "\n" + address;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The length check keeps to_hex from reading past the bytes the digest really filled.
    if (EVP_Digest(in.data(), in.size(), md, &len, EVP_sha256(), nullptr) != 1 ||
        len * 2 < ACCOUNT_ADDRESS_DIGEST_HEX) {
        n_log(LOG_ERR, "accounts: cannot make the digest of an address of '%s'", name.c_str());
        return "";
    }
    return to_hex(md, ACCOUNT_ADDRESS_DIGEST_HEX / 2);
}

// Keeps the list ordered from oldest to newest without repeats, and returns true only when it
// changed. With room to spare, adding b to [a, b, c] gives [a, c, b]; adding c leaves the list
// alone and returns false.
bool account_remember_address(Account *acc, const std::string &digest) {
    if (!acc || digest.empty()) return false;
    std::vector<std::string> &a = acc->addresses;
    if (!a.empty() && a.back() == digest) return false;
    // The earlier copy goes before the list is trimmed, so an address already known does not push
    // another one out. Trimming leaves at most ACCOUNT_ADDRESSES_MAX - 1 entries, so the list
    // still fits the limit account_from_text checks once the new one is added.
    a.erase(std::remove(a.begin(), a.end(), digest), a.end());
    while (a.size() >= ACCOUNT_ADDRESSES_MAX) a.erase(a.begin());
    a.push_back(digest);
    return true;
}

// Does not check name. The functions here that open or look up the path run account_name_valid
// first.
std::string account_path(const char *data_dir, const char *name) {
    return std::string(data_dir) + "/accounts/" + name + ".json";
}

// The name becomes part of a file path, so the character set leaves out '/' and '.', and a valid
// name cannot lead out of the accounts directory. The explicit ranges also keep the answer
// independent of the locale.
int account_name_valid(const char *name) {
    if (!name) return FALSE;
    size_t n = strlen(name);
    if (n < ACCOUNT_NAME_MIN || n > ACCOUNT_NAME_MAX) return FALSE;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return FALSE;
    }
    return TRUE;
}

// Changes acc in memory only; account_save puts it on disk. n must be a power of two, and no more
// than 2^24, or account_from_text will refuse the saved record.
int account_set_password(Account *acc, const char *password, size_t len, uint64_t n) {
    if (!acc || !password) return FALSE;
    unsigned char salt[ACCOUNT_SALT_BYTES], key[ACCOUNT_KEY_BYTES];
    if (RAND_bytes(salt, sizeof(salt)) != 1) {
        n_log(LOG_ERR, "accounts: no random salt");
        return FALSE;
    }
    // The account is touched only after this succeeds, so a failed call leaves the old password
    // working.
    if (!derive(password, len, salt, n, kScryptR, kScryptP, key)) return FALSE;
    acc->kdf = "scrypt";
    acc->n = n;
    acc->r = kScryptR;
    acc->p = kScryptP;
    acc->salt_hex = to_hex(salt, sizeof(salt));
    acc->key_hex = to_hex(key, sizeof(key));
    OPENSSL_cleanse(key, sizeof(key));
    return TRUE;
}

// FALSE covers a wrong password, an unusable record and a failed derivation alike; only the last
// two are logged. The cost values come from the record, so keys made with other settings still
// verify.
int account_check_password(const Account *acc, const char *password, size_t len) {
    if (!acc || !password) return FALSE;
    unsigned char salt[ACCOUNT_SALT_BYTES], want[ACCOUNT_KEY_BYTES], got[ACCOUNT_KEY_BYTES];
    // from_hex checks the lengths too, so salt and want are completely filled once this passes.
    if (acc->kdf != "scrypt" || !from_hex(acc->salt_hex, salt, sizeof(salt)) ||
        !from_hex(acc->key_hex, want, sizeof(want))) {
        n_log(LOG_ERR, "accounts: unusable key record for '%s'", acc->name.c_str());
        return FALSE;
    }
    if (!derive(password, len, salt, acc->n, acc->r, acc->p, got)) return FALSE;
    // CRYPTO_memcmp takes the same time wherever the keys differ, so timing does not tell how many
    // leading bytes matched.
    int same = CRYPTO_memcmp(got, want, sizeof(got)) == 0;
    OPENSSL_cleanse(got, sizeof(got));
    return same ? TRUE : FALSE;
}

// Builds the account in a local and copies it to out at the very end, so out is unchanged on every
// failure. source is handed on for messages and does not select what is read.
int account_from_text(const char *text, size_t len, const char *source, Account *out) {
    if (!text || !out) return FALSE;
    cJSON *root = json_parse_c_locale(text, len);
    // A failed parse gives a null root, which is no object either, and cJSON_Delete accepts null.
    if (!cJSON_IsObject(root)) {
        n_log(LOG_ERR, "accounts: %s is not a JSON object", source);
        cJSON_Delete(root);
        return FALSE;
    }
    auto str = [&](const char *k, std::string *dst) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, k);
        if (!cJSON_IsString(v) || !v->valuestring) return false;
        *dst = v->valuestring;
        return true;
    };
    // Both bounds are inclusive. They also make the later casts from double well defined; 1e15,
    // the largest used, is below 2^53, so whole numbers up to it are exact.
    auto num = [&](const char *k, double lo, double hi, double *dst) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, k);
        if (!cJSON_IsNumber(v) || v->valuedouble < lo || v->valuedouble > hi) return false;
        *dst = v->valuedouble;
        return true;
    };
    Account a;
    double n = 0, r = 0, p = 0, fl = 0, mod = 0, tut = 0, muted = 0, banned = 0, writes = 0;
    // The order matters: each value is read before the test that uses it, and the first failure
    // stops the chain. Salt and key are checked for length only; a wrong digit in them shows up in
    // account_check_password.
    bool ok = str("name", &a.name) && account_name_valid(a.name.c_str()) && str("kdf", &a.kdf) &&
              a.kdf == "scrypt" && num("n", 2, 1 << 24, &n) && num("r", 1, 64, &r) && num("p", 1, 16, &p) &&
              str("salt", &a.salt_hex) && a.salt_hex.size() == ACCOUNT_SALT_BYTES * 2 && str("key", &a.key_hex) &&
              a.key_hex.size() == ACCOUNT_KEY_BYTES * 2 && num("first_login", 0, 1, &fl) &&
              str("player_type", &a.player_type) && a.player_type.size() < 64;
    // These fields are optional. An absent one keeps its default, but one that is present and
    // malformed refuses the whole account.
    if (ok) {
        const cJSON *m = cJSON_GetObjectItemCaseSensitive(root, "moderator");
        if (m) ok = num("moderator", 0, 1, &mod);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "tutorial")) ok = num("tutorial", 0, 7, &tut);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "muted_until")) ok = num("muted_until", 0, 1e15, &muted);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "banned_until")) ok = num("banned_until", 0, 1e15, &banned);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "ban_reason")) ok = str("ban_reason", &a.ban_reason);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "mute_reason")) ok = str("mute_reason", &a.mute_reason);
        if (ok && cJSON_GetObjectItemCaseSensitive(root, "writes")) ok = num("writes", 0, 1e15, &writes);
    }
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(root, "stats");
    // stats is required and must have exactly ACCOUNT_STAT_COUNT entries. An entry that is not a
    // number refuses the account, while a number goes through character_clamp.
    if (ok && (!cJSON_IsArray(stats) || cJSON_GetArraySize(stats) != ACCOUNT_STAT_COUNT)) ok = false;
    for (int i = 0; ok && i < ACCOUNT_STAT_COUNT; i++) {
        const cJSON *v = cJSON_GetArrayItem(stats, i);
        if (!cJSON_IsNumber(v)) ok = false;
        else a.stats[i] = character_clamp(FIGURE_ROLLED_STAT, v->valuedouble, source);
    }
    /* friends and blocks: absent in older files, each a list of account names */
    auto names = [&](const char *k, size_t max, std::vector<std::string> *dst) {
        // An absent list counts as empty. A list that is too long or holds one invalid name
        // refuses the account, unlike the addresses below.
        const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, k);
        if (!arr) return true;
        if (!cJSON_IsArray(arr) || (size_t)cJSON_GetArraySize(arr) > max) return false;
        const cJSON *v = nullptr;
        cJSON_ArrayForEach(v, arr) {
            if (!cJSON_IsString(v) || !account_name_valid(v->valuestring)) return false;
            dst->push_back(v->valuestring);
        }
        return true;
    };
    if (ok) ok = names("friends", ACCOUNT_FRIENDS_MAX, &a.friends) && names("blocked", ACCOUNT_BLOCKED_MAX, &a.blocked);
    /* the addresses logged in from only spare their owner a guesser's
     * pace: a list that cannot be read is warned of and read as none,
     * never a reason to refuse the account to its owner */
    const cJSON *addresses = cJSON_GetObjectItemCaseSensitive(root, "addresses");
    if (ok && addresses) {
        bool good = cJSON_IsArray(addresses) && cJSON_GetArraySize(addresses) <= ACCOUNT_ADDRESSES_MAX;
        const cJSON *v = nullptr;
        if (good) cJSON_ArrayForEach(v, addresses) {
                // Once good is false the remaining entries are skipped. strlen and strspn together
                // demand exactly the right length and nothing but lowercase hex digits.
                good = good && cJSON_IsString(v) && v->valuestring &&
                       strlen(v->valuestring) == ACCOUNT_ADDRESS_DIGEST_HEX &&
                       strspn(v->valuestring, "0123456789abcdef") == ACCOUNT_ADDRESS_DIGEST_HEX;
                if (good) a.addresses.push_back(v->valuestring);
            }
        if (!good) {
            n_log(LOG_WARNING, "accounts: %s: the addresses logged in from are not a list of at most %d digests; "
                               "read as none",
                  source, ACCOUNT_ADDRESSES_MAX);
            // Drops the entries added before the bad one was met, so the list is taken whole or
            // not at all.
            a.addresses.clear();
        }
    }
    /* absent in files from before characters: the world entry makes one */
    const cJSON *ch = cJSON_GetObjectItemCaseSensitive(root, "character");
    if (ok && ch && !character_from_json(ch, source, &a.ch)) {
        cJSON_Delete(root);
        return FALSE;
    }
    // stats, addresses and ch point into root, so it can be freed only after the last of them has
    // been read.
    cJSON_Delete(root);
    if (!ok) {
        n_log(LOG_ERR, "accounts: %s: missing or malformed field", source);
        return FALSE;
    }
    // The casts drop any fraction, so a first_login of 0.5 is read as 0.
    a.n = (uint64_t)n;
    a.r = (uint64_t)r;
    a.p = (uint64_t)p;
    a.first_login = (int)fl;
    a.moderator = (int)mod;
    a.tutorial = (int)tut;
    a.muted_until = (int64_t)muted;
    a.banned_until = (int64_t)banned;
    a.writes = (uint64_t)writes;
    *out = a;
    return TRUE;
}

// Returns FALSE without a message of its own when the file cannot be read. out is set only after
// the text has parsed and the name inside matches.
int account_load(const char *data_dir, const char *name, Account *out) {
    if (!data_dir || !account_name_valid(name) || !out) return FALSE;
    std::string path = account_path(data_dir, name);
    size_t len = 0;
    char *text = file_read_buf(path.c_str(), &len);
    if (!text) return FALSE;
    Account read;
    int ok = account_from_text(text, len, path.c_str(), &read);
    free(text);
    if (!ok) return FALSE;
    /* the file is found by the name asked for, the account is what it says:
     * a file naming another account (copied over, or planted) would log in
     * as that one, and the next save would write the other's file */
    if (read.name != name) {
        n_log(LOG_ERR, "accounts: %s holds the account '%s', not '%s'; refused", path.c_str(), read.name.c_str(), name);
        return FALSE;
    }
    *out = std::move(read);
    return TRUE;
}

// An invalid name is answered without touching the disk. Any stat failure reads as absent, and the
// file's content is not looked at.
int account_exists(const char *data_dir, const char *name) {
    if (!data_dir || !account_name_valid(name)) return FALSE;
    struct stat st;
    return stat(account_path(data_dir, name).c_str(), &st) == 0 ? TRUE : FALSE;
}

// Writes the fields account_from_text reads. With place_and_pools false, the character's place, hp
// and mana are left out. "" means failure, and account_write refuses empty text, so a failed build
// cannot replace a good file.
std::string account_text(const Account *acc, bool place_and_pools) {
    if (!acc) return "";
    cJSON *root = cJSON_CreateObject();
    if (!root) return "";
    cJSON_AddStringToObject(root, "name", acc->name.c_str());
    cJSON_AddStringToObject(root, "kdf", acc->kdf.c_str());
    cJSON_AddNumberToObject(root, "n", (double)acc->n);
    cJSON_AddNumberToObject(root, "r", (double)acc->r);
    cJSON_AddNumberToObject(root, "p", (double)acc->p);
    cJSON_AddStringToObject(root, "salt", acc->salt_hex.c_str());
    cJSON_AddStringToObject(root, "key", acc->key_hex.c_str());
    cJSON_AddNumberToObject(root, "first_login", acc->first_login);
    cJSON_AddNumberToObject(root, "moderator", acc->moderator);
    cJSON_AddNumberToObject(root, "tutorial", acc->tutorial);
    cJSON_AddNumberToObject(root, "muted_until", (double)acc->muted_until);
    cJSON_AddNumberToObject(root, "banned_until", (double)acc->banned_until);
    cJSON_AddStringToObject(root, "ban_reason", acc->ban_reason.c_str());
    cJSON_AddStringToObject(root, "mute_reason", acc->mute_reason.c_str());
    cJSON_AddStringToObject(root, "player_type", acc->player_type.c_str());
    cJSON_AddNumberToObject(root, "writes", (double)acc->writes);
    cJSON *stats = cJSON_AddArrayToObject(root, "stats");
    for (int i = 0; stats && i < ACCOUNT_STAT_COUNT; i++) cJSON_AddItemToArray(stats, cJSON_CreateNumber(acc->stats[i]));
    cJSON *friends = cJSON_AddArrayToObject(root, "friends");
    for (size_t i = 0; friends && i < acc->friends.size(); i++)
        cJSON_AddItemToArray(friends, cJSON_CreateString(acc->friends[i].c_str()));
    cJSON *blocked = cJSON_AddArrayToObject(root, "blocked");
    for (size_t i = 0; blocked && i < acc->blocked.size(); i++)
        cJSON_AddItemToArray(blocked, cJSON_CreateString(acc->blocked[i].c_str()));
    cJSON *addresses = cJSON_AddArrayToObject(root, "addresses");
    for (size_t i = 0; addresses && i < acc->addresses.size(); i++)
        cJSON_AddItemToArray(addresses, cJSON_CreateString(acc->addresses[i].c_str()));
    // A character not yet created is left out, and the loader accepts a missing one.
    if (acc->ch.created) {
        cJSON *ch = character_to_json(&acc->ch);
        // root owns ch only once the add succeeds; until then ch has to be deleted separately.
        if (!ch || !cJSON_AddItemToObject(root, "character", ch)) {
            cJSON_Delete(ch);
            cJSON_Delete(root);
            n_log(LOG_ERR, "accounts: no memory for the character of '%s'", acc->name.c_str());
            return "";
        }
        // ch remains usable here because root holds the same object, so deleting its keys changes
        // what gets printed.
        if (!place_and_pools)
            for (const char *moving : {"place", "hp", "mana"}) cJSON_DeleteItemFromObjectCaseSensitive(ch, moving);
    }
    char *text = json_print_c_locale(root);
    cJSON_Delete(root);
    if (!text) return "";
    std::string out(text);
    free(text);
    return out;
}

int account_write(const char *data_dir, const char *name, const std::string &text) {
    if (!data_dir || !name || !account_name_valid(name) || text.empty()) return FALSE;
    std::string dir = std::string(data_dir) + "/accounts";
    // The results are ignored because the directories usually exist already; a real failure shows
    // when the file is written. mkdir makes one level only, so the parent of data_dir must exist.
    mkdir(data_dir, 0700);
    mkdir(dir.c_str(), 0700);
    std::string path = account_path(data_dir, name);
    // The hook is asked first, and a refusal is logged and returned just like a failed disk write.
    int ok = g_write_fault && !g_write_fault(name, g_write_fault_ud)
                 ? FALSE
                 : n_file_write_atomic(path.c_str(), (const unsigned char *)text.data(), text.size(), 0600);
    if (!ok) n_log(LOG_ERR, "accounts: cannot save %s", path.c_str());
    return ok ? TRUE : FALSE;
}

// Saves the full text, place and pools included. acc is const, so its writes counter is stored as
// it stands.
int account_save(const char *data_dir, const Account *acc) {
    if (!data_dir || !acc || !account_name_valid(acc->name.c_str())) return FALSE;
    return account_write(data_dir, acc->name.c_str(), account_text(acc, true));
}

// A null fault removes the hook. ud is passed back to it unchanged on each call.
void account_write_fault_set(AccountWriteFault fault, void *ud) {
    g_write_fault = fault;
    g_write_fault_ud = ud;
}

// Asks the same hook without writing anything, so other steps can be made to fail under a label of
// their own. TRUE when no hook is set.
int account_write_fault_passes(const char *what) {
    return !g_write_fault || g_write_fault(what, g_write_fault_ud) ? TRUE : FALSE;
}
