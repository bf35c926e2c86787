/* The client's command line, read before anything else starts: the scan
 * only decides what to do (print the version, measure the cold start, clear
 * the download cache, list the options, run, with which host), so it never exits or touches a
 * file; client_cmdline_act then does the early actions. */
#ifndef VASKORO_CLIENT_CMDLINE_H
#define VASKORO_CLIENT_CMDLINE_H

#include <stdio.h>

#define CLIENT_BANNER_NAME "Vaskoro RPG"
#define CLIENT_VERSION "1.0.0"
#define CLIENT_PROTOCOL_VERSION 79
/* The menu's host field holds at most this many characters. */
#define CLIENT_HOST_MAX 255

typedef enum {
    CLIENT_CMD_RUN = 0,           /* start the client */
    CLIENT_CMD_PRINT_VERSION = 1, /* print the version line, exit 0 */
    CLIENT_CMD_CLEAR_CACHE = 2,   /* empty the download cache, exit 0 or 1 */
    CLIENT_CMD_PRINT_HELP = 3,    /* print the options, exit 0 */
} ClientCommand;

typedef struct {
    ClientCommand command;
    /* 1: exit 0 once the main menu is ready, printing the time it took */
    int measure_cold_start;
    /* 1 when the first argument names the server host (copied into host) */
    int has_host;
    char host[CLIENT_HOST_MAX + 1];
} ClientCommandLine;

/* Scans argv[1..argc-1] in order: "--version", "--help" (or "-h") and
 * "--clear-cache" decide at once, "--measure-cold-start" stops the scan (later options are not seen);
 * every other argument is left to the capture mode. A first argument that
 * does not begin with '-' is the host (cut to 255 characters). A NULL argv
 * or NULL entries are skipped. Cannot fail; out is filled whole. */
void client_cmdline_scan(int argc, const char *const *argv, ClientCommandLine *out);

/* The version line without its newline ("Vaskoro RPG client 1.0.0
 * (protocol v79)"). Static storage. */
const char *client_version_line(void);

/* Runs the early actions of a scanned command line, printing to out: the
 * version line, the options, or the cache clearing with its outcome. Returns the exit
 * status (0 or 1) when the program must stop there, -1 when it goes on. */
int client_cmdline_act(const ClientCommandLine *cmd, FILE *out);

#endif
