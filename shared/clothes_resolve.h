/* Where a clothing item's sprite strips live for one player type: the
 * renderer asks by item id and player type, both sent by the server. */
#ifndef VASKORO_SHARED_CLOTHES_RESOLVE_H
#define VASKORO_SHARED_CLOTHES_RESOLVE_H

/* The local directory of "clothes/<player_type>/<item_name>" (player_type
 * NULL or empty: "man"), resolved through the asset root, when it is a
 * directory; else NULL after DEBUG (a resolver is installed: the fetch is
 * queued) or WARNING (none). NULL without a message for a NULL or empty
 * item_name; NULL after an ERR line when either part would step out of the
 * tree (the asset path check). The answer lives in one static buffer that the next call
 * overwrites: not reentrant, one thread. */
const char *clothes_resolve(const char *item_name, const char *player_type);

#endif
