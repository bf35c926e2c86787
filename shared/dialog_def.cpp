/* The dialog table and its loader: one heap record per loaded tree, its
 * nodes and responses sized to what the file holds. */
#include "dialog_def.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "def_load.h"
#include "json_utils.h"
#include "vaskoro/n_log.h"

namespace {

/* One tree and the storage its pointers name; never moves once made. */
struct DialogRecord {
    // def.nodes points into nodes below, and each node's responses pointer into the vector of the
    // same index in responses. Resizing either vector after those pointers are set would leave
    // them dangling.
    DialogDef def{};
    std::vector<DialogNode> nodes;
    std::vector<std::vector<DialogResponse>> responses;
};

// Trees in load order, which is also the order of dialog_def_get_by_index. Growing this vector
// moves only the owning pointers, so a DialogDef already handed out keeps its address.
std::vector<std::unique_ptr<DialogRecord>> g_dialogs;

const char *const PREFIX = "dialog_defs";

void read_response(DialogResponse *r, const cJSON *e) {
    json_copy_text(r->keyword, sizeof(r->keyword), json_get_string_def(e, "keyword", ""));
    json_copy_text(r->text, sizeof(r->text), json_get_string_def(e, "text", ""));
    // "goto_node" wins when both keys are present; "goto" is read only without it. With neither,
    // the field is empty and the response ends the dialog.
    const char *go = json_get_string(e, "goto_node");
    if (!go) go = json_get_string(e, "goto");
    json_copy_text(r->goto_node, sizeof(r->goto_node), go ? go : "");
    json_copy_text(r->condition, sizeof(r->condition), json_get_string_def(e, "condition", ""));
    json_copy_text(r->action, sizeof(r->action), json_get_string_def(e, "action", ""));
}

/* Fills node n of rec from e: its own fields, then its responses. */
void read_node(DialogRecord &rec, size_t n, const cJSON *e) {
    // read_tree must have sized nodes and responses beyond n before this call.
    DialogNode *node = &rec.nodes[n];
    json_copy_text(node->id, sizeof(node->id), json_get_string_def(e, "id", ""));
    json_copy_text(node->text, sizeof(node->text), json_get_string_def(e, "text", ""));
    json_copy_text(node->action, sizeof(node->action), json_get_string_def(e, "action", ""));
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(e, "responses");
    // The node keeps the NULL pointer and count 0 that resizing the vector gave it.
    if (!cJSON_IsArray(arr)) return;
    int size = cJSON_GetArraySize(arr);
    if (size > MAX_RESPONSES_PER_NODE)
        n_log(LOG_WARNING,
              "dialog %s node '%s' has %d responses but cap is %d \u2014 extras dropped (raise MAX_RESPONSES_PER_NODE)",
              rec.def.dialog_id, node->id, size, MAX_RESPONSES_PER_NODE);
    // The usable entries are collected first, so the response vector is sized once, to its final
    // count.
    std::vector<const cJSON *> objects;
    int seen = 0;
    const cJSON *r;
    cJSON_ArrayForEach(r, arr) {
        // The cap counts array entries of every type, not only objects: of 17 entries whose first
        // is a number, 15 responses are kept.
        if (seen++ >= MAX_RESPONSES_PER_NODE) break;
        if (cJSON_IsObject(r)) objects.push_back(r);
    }
    std::vector<DialogResponse> &out = rec.responses[n];
    // Sizing and shrinking may both move the storage, so they come before data() is taken below.
    out.resize(objects.size());
    out.shrink_to_fit();
    for (size_t i = 0; i < objects.size(); i++) read_response(&out[i], objects[i]);
    // data() of an empty vector need not be NULL; this makes "no responses" one fixed value.
    node->responses = out.empty() ? nullptr : out.data();
    node->response_count = static_cast<int>(out.size());
}

/* The whole tree of one document; throws std::bad_alloc when memory runs out. */
std::unique_ptr<DialogRecord> read_tree(const cJSON *root, const char *id) {
    // The record is owned from the start, so an allocation that throws halfway frees everything
    // read so far.
    auto rec = std::make_unique<DialogRecord>();
    DialogDef *d = &rec->def;
    // Filled before the nodes because read_node names the dialog in its warning.
    json_copy_text(d->dialog_id, sizeof(d->dialog_id), id);
    json_copy_text(d->npc_id, sizeof(d->npc_id), json_get_string_def(root, "npc", ""));
    json_copy_text(d->start_node, sizeof(d->start_node), json_get_string_def(root, "start_node", ""));
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "nodes");
    std::vector<const cJSON *> objects;
    int seen = 0;
    const cJSON *e;
    if (cJSON_IsArray(arr)) cJSON_ArrayForEach(e, arr) {
            // Same rule as for responses: entries that are not objects use up places under the
            // cap.
            if (seen++ >= MAX_NODES_PER_DIALOG) break;
            if (cJSON_IsObject(e)) objects.push_back(e);
        }
    // Both vectors get their final size before read_node runs, since it stores pointers into
    // responses and d->nodes will point into nodes.
    rec->nodes.resize(objects.size());
    rec->nodes.shrink_to_fit();
    rec->responses.resize(objects.size());
    rec->responses.shrink_to_fit();
    for (size_t i = 0; i < objects.size(); i++) read_node(*rec, i, objects[i]);
    d->nodes = rec->nodes.empty() ? nullptr : rec->nodes.data();
    d->node_count = static_cast<int>(rec->nodes.size());
    // Without a "start_node" the first node in the file starts the dialog. A tree with no nodes
    // keeps it empty, and dialog_get_start_node then returns NULL.
    if (!d->start_node[0] && d->node_count > 0) json_copy_text(d->start_node, sizeof(d->start_node), d->nodes[0].id);
    return rec;
}

} // namespace

int load_dialog_json(const char *filepath) {
    // Checked before the file is parsed, so a full table costs no parsing.
    if (g_dialogs.size() >= DIALOG_DEFS_MAX) {
        def_log_full(PREFIX, DIALOG_DEFS_MAX);
        return 0;
    }
    // From here root belongs to this function, and every branch below must reach cJSON_Delete.
    cJSON *root = def_load_json(PREFIX, filepath);
    if (!root) return 0;
    int added = 0;
    const char *id = json_get_string(root, "id");
    if (!id) {
        def_log_no_id(PREFIX, filepath);
    } else if (dialog_def_get(id)) {
        // The first tree loaded under an id stays; the later file is skipped.
        def_log_duplicate(PREFIX, id);
    } else {
        // Running out of memory stops here as a logged failure. If push_back is what throws, the
        // table is unchanged and the new record is freed.
        try {
            std::unique_ptr<DialogRecord> rec = read_tree(root, id);
            g_dialogs.push_back(std::move(rec));
            // rec is empty after the move, so the record is read back through the table.
            const DialogDef *d = &g_dialogs.back()->def;
            n_log(LOG_DEBUG, "%s: loaded '%s' (npc='%s', %d nodes, start='%s')", PREFIX, d->dialog_id, d->npc_id,
                  d->node_count, d->start_node);
            added = 1;
        } catch (const std::bad_alloc &) {
            n_log(LOG_ERR, "%s: out of memory loading %s", PREFIX, filepath);
        }
    }
    // Deleted last because id was read from this document; the record holds its own copies of the
    // texts.
    cJSON_Delete(root);
    return added;
}

/* a directory that cannot be opened is no dialogs: no line; the summary is
 * dialog_defs_load's */
static const DefFamily DIALOG_FAMILY = {PREFIX, nullptr, DEF_WALK_RECURSIVE, LOG_DEBUG, nullptr, nullptr,
                                        load_dialog_json};

int dialog_defs_load_dir(const char *dir_path) {
    if (!dir_path) return 0;
    // Adds to what is already loaded, without clearing first.
    return def_load_dir(&DIALOG_FAMILY, dir_path);
}

int dialog_defs_load(const char *dir_path) {
    return def_reload_dir(&DIALOG_FAMILY, dir_path, dialog_defs_clear, dialog_defs_count, "dialog");
}

const DialogDef *dialog_def_get(const char *dialog_id) {
    if (!dialog_id) return nullptr;
    for (const auto &rec : g_dialogs)
        if (strcmp(rec->def.dialog_id, dialog_id) == 0) return &rec->def;
    return nullptr;
}

int dialog_defs_count(void) { return static_cast<int>(g_dialogs.size()); }

const DialogDef *dialog_def_get_by_index(int index) {
    if (index < 0 || index >= dialog_defs_count()) return nullptr;
    return &g_dialogs[static_cast<size_t>(index)]->def;
}

void dialog_defs_clear(void) {
    g_dialogs.clear();
    // clear() destroys the trees but keeps the pointer array's memory; this asks for that to be
    // released too.
    g_dialogs.shrink_to_fit();
}

const DialogNode *dialog_get_node(const DialogDef *def, const char *node_id) {
    if (!def || !node_id || !def->nodes) return nullptr;
    // The comparison covers at most the 64 bytes of the id field.
    for (int i = 0; i < def->node_count; i++)
        if (strncmp(def->nodes[i].id, node_id, sizeof(def->nodes[i].id)) == 0) return &def->nodes[i];
    return nullptr;
}

const DialogNode *dialog_get_start_node(const DialogDef *def) {
    // A start_node that names no node of the tree also gives NULL.
    return def ? dialog_get_node(def, def->start_node) : nullptr;
}
