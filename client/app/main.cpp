/* vaskoro-client: the program's entry; everything else is the client
 * library's, so the whole flow also runs in-process. */
#include "client_app.h"

int main(int argc, char **argv) { return client_run(argc, argv, nullptr); }
