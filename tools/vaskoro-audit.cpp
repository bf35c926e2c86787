/* vaskoro-audit: audits an asset tree and prints one line per finding and a
 * count by severity. Exit 0 without errors, 1 with errors (with --strict
 * also with warnings), 2 for usage or a root that cannot be audited, so a
 * content change that breaks a reference fails CI. */
#include <cstdio>
#include <cstring>

#include "asset_audit.h"
#include "vaskoro/n_log.h"

static int usage(void) {
    fprintf(stderr, "usage: vaskoro-audit [--strict] ROOT\n");
    return 2;
}

int main(int argc, char **argv) {
    bool strict = false;
    const char *root = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--strict") == 0)
            strict = true;
        else if (argv[i][0] == '-' || root)
            return usage();
        else
            root = argv[i];
    }
    if (!root) return usage();
    /* the loaders' progress lines would bury the report */
    set_log_level(LOG_WARNING);

    AuditReport report;
    if (audit_run(root, &report) != 0) {
        fprintf(stderr, "vaskoro-audit: '%s' is not a directory that can be audited\n", root);
        return 2;
    }
    char line[1024];
    for (int i = 0; i < report.count; i++) {
        audit_finding_format(&report.items[i], line, sizeof line);
        printf("%s\n", line);
    }
    printf("%d errors, %d warnings, %d info\n", report.num_errors, report.num_warnings, report.num_info);
    int rc = report.num_errors > 0 || (strict && report.num_warnings > 0) ? 1 : 0;
    audit_report_destroy(&report);
    return rc;
}
