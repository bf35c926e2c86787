/* vaskoro-client: the program's entry; everything else is the client
 * library's, so the whole flow also runs in-process. */
#include "audio/audio_stop.h"
#include "client_app.h"

int main(int argc, char **argv) {
    const int status = client_run(argc, argv, nullptr);
    /* the sound ends here whichever way the flow left; a stop Allegro's
     * voice left stuck ends the process without its exit handlers */
    if (!audio_stop()) n_audio_end_process(status);
    return status;
}
