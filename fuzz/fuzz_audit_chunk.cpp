/* Fuzz target: arbitrary bytes as a map chunk through the audit's per-file
 * chunk check, against one static object and one NPC definition and an
 * empty root. Every finding it adds must carry the map's category. */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "asset_audit_internal.h"
#include "npc_def.h"
#include "static_object_def.h"
#include "vaskoro/n_log.h"

namespace {

std::string setup() {
    set_log_level(LOG_LEVEL_OFF);
    char tmpl[] = "/tmp/vaskoro_fuzz_audit_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string obj = dir + "/boulder.json", npc = dir + "/wolf.json";
    FILE *f = fopen(obj.c_str(), "w");
    if (f) {
        fputs(R"({"object_id": "boulder", "sprite_path": "obj/boulder"})", f);
        fclose(f);
    }
    f = fopen(npc.c_str(), "w");
    if (f) {
        fputs(R"({"id": "wolf"})", f);
        fclose(f);
    }
    static_object_defs_clear();
    load_static_object_json(obj.c_str());
    npc_defs_clear();
    load_npc_json(npc.c_str(), 0);
    std::string root = dir + "/root";
    mkdir(root.c_str(), 0700);
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = setup();
    AuditReport rep{};
    AuditCtx c;
    c.root = root;
    c.out = &rep;
    if (refset_init(&c.refs) != 0) return 0;
    audit_check_chunk_text(c, "w", "0_0.json", reinterpret_cast<const char *>(data), size);
    for (int i = 0; i < rep.count; i++)
        if (strcmp(rep.items[i].category, "maps") != 0 || strcmp(rep.items[i].asset_id, "w") != 0) __builtin_trap();
    refset_free(&c.refs);
    audit_report_destroy(&rep);
    return 0;
}
