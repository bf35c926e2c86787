/* The asset manifest: one AssetEntry (relative path, size, SHA-256) per file
 * of the asset tree. The server builds it by walking the tree (with a cache
 * file so rebuilds re-hash only changed files) and sends it as message 16
 * after the handshake; the client decodes it, hashes its local copies and
 * saves what it downloads. One thread; one manifest_build at a time. */
#ifndef VASKORO_SHARED_ASSET_MANIFEST_H
#define VASKORO_SHARED_ASSET_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include "asset_path.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Type of the manifest message (the catalogue's MSG_ASSET_MANIFEST). */
#define MANIFEST_MSG_TYPE 16
/* The cache file of the fast path, relative to the working directory. */
#define MANIFEST_CACHE_DIR "cache"
#define MANIFEST_CACHE_FILE "cache/manifest_cache.txt"
/* Hex digest size with its NUL: callers pass this as hex_size. */
#define MANIFEST_SHA256_HEX_SIZE 65

/* One file of the manifest; one heap block per entry, owned by its list
 * node and freed with free_asset_entry. */
typedef struct AssetEntry {
    char path[ASSET_PATH_MAX]; /* "/"-separated, no leading "/" */
    char sha256[65];           /* 64 lower-case hex characters */
    uint32_t size_bytes;
} AssetEntry;

/* The destroy function of manifest list items (plain free). */
void free_asset_entry(void *entry);

/* TRUE when rel belongs in the manifest: every path except chunk files
 * "maps/<map>/<digits>_<digits>.json", which travel by their own messages. */
int manifest_path_is_indexable(const char *rel);

/* A new manifest of the tree under assets_dir (caller destroys it), or NULL
 * (logged) for a NULL argument or a walk that fails. Tries the cache file
 * first (only the paths it names, re-hashing files whose mtime or size
 * changed), else walks the whole tree, following absolute links (a mount of
 * another tree: its files are published under the link's path) but never a
 * link back into a directory being walked. Rewrites the cache file. */
LIST *manifest_build(const char *assets_dir);

/* The serialised manifest message (a new N_STR), or NULL for a NULL
 * manifest or a failure. */
N_STR *manifest_to_netmsg(LIST *manifest);

/* Decodes a serialised manifest message into a new manifest (possibly
 * empty), or NULL (logged) for NULL, an unparsable message or a type other
 * than 16. Entries whose path is not safe are dropped with a warning;
 * decoding stops at the first missing string. */
LIST *manifest_from_netmsg(N_STR *msg);

/* Destroys the manifest and its entries and sets *manifest to NULL; does
 * nothing for NULL or an already NULL list. */
void manifest_destroy(LIST **manifest);

/* Writes the file's SHA-256 as 64 lower-case hex characters and a NUL into
 * out_hex: TRUE. FALSE for a NULL argument, hex_size 64 or less (the file is
 * not opened), a file that cannot be opened or read to its end (a directory
 * among them), or a digest that cannot be set up; out_hex is then not
 * meaningful. */
int manifest_compute_sha256(const char *filepath, char *out_hex, size_t hex_size);

/* A new manifest with a copy of every entry whose path begins with one of
 * the prefixes, in order (one copy each); empty for num_prefixes <= 0. NULL
 * for a NULL manifest or prefixes, or no memory. */
LIST *manifest_filter_prefix(LIST *manifest, const char **prefixes, int num_prefixes);

/* The whole of <assets_dir>/<relative_path> in a new N_STR (written = bytes
 * read, NUL after them), or NULL (logged) for a NULL argument, an unsafe
 * relative_path, a file that cannot be opened or read, or no memory. */
N_STR *manifest_read_file(const char *assets_dir, const char *relative_path);

/* Stores len bytes as <cache_dir>/<relative_path>, creating missing parent
 * directories (0755). The file is replaced whole (temporary file and rename)
 * or not at all: TRUE, or FALSE (logged) for NULL arguments, NULL data with
 * len > 0, an unsafe relative_path (nothing is created), a directory that
 * cannot be made or a write that cannot complete; an older copy stays. */
int manifest_save_file(const char *cache_dir, const char *relative_path, const void *data, size_t len);

#endif
