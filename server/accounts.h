/* Player accounts of the stand-in server: one file per account under
 * "<data>/accounts/", holding the name, a random salt, the key derivation's
 * name and parameters, the derived key and the character (first-login flag,
 * player type, stats, tutorial state, and once it played: bag, equipment,
 * progress, spell book and hotbar; the friends and block lists). The
 * password itself is never stored: logins derive the key again and compare
 * in constant time. */
#ifndef VASKORO_SERVER_ACCOUNTS_H
#define VASKORO_SERVER_ACCOUNTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "character.h"

#define ACCOUNT_STAT_COUNT 6
#define ACCOUNT_NAME_MIN 3
#define ACCOUNT_NAME_MAX 32
#define ACCOUNT_PASSWORD_MIN 6
#define ACCOUNT_PASSWORD_MAX 64
#define ACCOUNT_SALT_BYTES 16
#define ACCOUNT_KEY_BYTES 32
#define ACCOUNT_FRIENDS_MAX 100
#define ACCOUNT_BLOCKED_MAX 200
/* Addresses an account's logins are remembered from, the newest kept: a
 * home, a phone and a workplace or two. */
#define ACCOUNT_ADDRESSES_MAX 4
/* Hex characters of one remembered address's digest. */
#define ACCOUNT_ADDRESS_DIGEST_HEX 32
/* Default scrypt cost: N = 2^14, r = 8, p = 1 (16 MiB, tens of ms). */
#define ACCOUNT_SCRYPT_N_DEFAULT 16384ULL

typedef struct Account {
    std::string name;
    std::string kdf; /* "scrypt" */
    uint64_t n = 0;
    uint64_t r = 0;
    uint64_t p = 0;
    std::string salt_hex;
    std::string key_hex;
    int first_login = 1;
    int moderator = 0; /* set by the operator only */
    std::string player_type;
    int stats[ACCOUNT_STAT_COUNT] = {0, 0, 0, 0, 0, 0};
    Character ch; /* ch.created 0 until the character first enters the world */
    int tutorial = 0; /* the tutorial's state, 0..7 (tutorial.h); absent in older files: 0 */
    unsigned tutorial_ahead = 0; /* later steps' actions done early (tutorial_done); not stored */
    std::vector<std::string> friends, blocked; /* account names, as the player added them */
    /* sanctions, wall-clock seconds (0: none); absent in older files */
    int64_t muted_until = 0;
    int64_t banned_until = 0;
    std::string ban_reason;
    std::string mute_reason; /* told to the player each time a muted line is refused */
    /* the number of the text last handed for the account's file, one more
     * for each: the file says which text it holds, so a ground entry that
     * names a text can tell whether the file holds the move it is waiting
     * for; absent in older files: 0 */
    uint64_t writes = 0;
    /* the addresses the account logged in from, newest last, each kept as
     * a digest keyed by the account's name (account_address_digest), so
     * the file never shows where its player plays from; their logins are
     * paced apart from guesses elsewhere. Absent in older files: none */
    std::vector<std::string> addresses;
} Account;

/* TRUE for 3..32 characters of letters, digits and '_': such a name is also
 * safe as a file name. */
int account_name_valid(const char *name);

/* The digest an address of account name is remembered by: hex of
 * ACCOUNT_ADDRESS_DIGEST_HEX characters. Cannot fail ("" only when the
 * digest cannot be made, logged, which matches no kept one). */
std::string account_address_digest(const std::string &name, const std::string &address);
/* Puts digest last in acc's remembered addresses (moved there when it was
 * kept already), forgetting the oldest past ACCOUNT_ADDRESSES_MAX. True
 * when the list changed. Cannot fail. */
bool account_remember_address(Account *acc, const std::string &digest);

/* Fills acc's salt and key from password (len bytes) with a fresh random
 * salt, scrypt at cost n (r 8, p 1). TRUE, or FALSE (logged) when the
 * derivation fails. The password buffer is the caller's to cleanse. */
int account_set_password(Account *acc, const char *password, size_t len, uint64_t n);

/* TRUE when password derives acc's stored key (constant-time compare);
 * FALSE for a wrong password or a record that cannot be used (logged). */
int account_check_password(const Account *acc, const char *password, size_t len);

/* Reads "<data_dir>/accounts/<name>.json" into *out: TRUE; FALSE when the
 * name is not valid or the file is absent (not logged), or the file is bad
 * or holds another account than name, byte for byte (logged); *out is left
 * as it was on failure. */
int account_load(const char *data_dir, const char *name, Account *out);

/* The path of account name's file, "<data_dir>/accounts/<name>.json" (the
 * name as given: account_name_valid first). Cannot fail. */
std::string account_path(const char *data_dir, const char *name);

/* TRUE when a file for account name is present, readable or not: a name
 * whose file account_load refuses is still taken. Cannot fail (FALSE for an
 * invalid name). */
int account_exists(const char *data_dir, const char *name);

/* Parses an account file's text. TRUE, or FALSE (logged, source names the
 * text) for bad JSON or a missing or malformed field. */
int account_from_text(const char *text, size_t len, const char *source, Account *out);

/* Writes the account file whole (mode 0600, temporary file and rename),
 * creating the directories. TRUE, or FALSE (logged). */
int account_save(const char *data_dir, const Account *acc);

/* The account file's text for acc; "" when memory runs out (logged). With
 * place_and_pools false the character's place and pools are left out: what
 * changes while the player merely walks and regenerates, so the rest can be
 * compared to find a change worth saving. */
std::string account_text(const Account *acc, bool place_and_pools);

/* Writes text (account_text's, whole) as the file of account name, as
 * account_save does. TRUE, or FALSE (logged; an empty text is refused). */
int account_write(const char *data_dir, const char *name, const std::string &text);

/* A stand-in for a failing disk, for tests: when set, it is asked before
 * each account_write with the account's name, and false fails that write
 * as the disk would (logged the same, nothing written). NULL (the start)
 * writes normally. It runs on whichever thread writes; set it while no
 * server runs and let it read what it decides by from atomics. */
typedef bool (*AccountWriteFault)(const char *name, void *ud);
void account_write_fault_set(AccountWriteFault fault, void *ud);
/* The hook's word on another file of the data folder written on the
 * server's writer ("#ground", "#clock", "#pair"): TRUE when no hook is set. */
int account_write_fault_passes(const char *what);

#endif
