/* The exit confirmation's interim: closing the window leaves the world,
 * answered on the first poll after it was shown. */
#include "exit_confirm.h"

void exit_confirm_show(ExitConfirm *dialog, int, int) {
    if (dialog) dialog->showing = 1;
}

int exit_confirm_is_showing(const ExitConfirm *dialog) { return dialog && dialog->showing; }

int exit_confirm_poll(ExitConfirm *dialog) {
    if (!dialog || !dialog->showing || dialog->answered) return EXIT_CONFIRM_NONE;
    dialog->answered = 1;
    return EXIT_CONFIRM_LEAVE;
}
