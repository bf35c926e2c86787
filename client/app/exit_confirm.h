/* The exit confirmation the in-world loop shows when the window is closed,
 * polled after every in-world event. Until the real dialog exists the
 * interim (interim_exit_confirm.cpp) confirms at once: the poll after it
 * was shown answers "leave". Main thread only. */
#ifndef VASKORO_CLIENT_APP_EXIT_CONFIRM_H
#define VASKORO_CLIENT_APP_EXIT_CONFIRM_H

/* Poll answers: leave the world; nothing. */
enum { EXIT_CONFIRM_LEAVE = 1, EXIT_CONFIRM_NONE = 2 };

typedef struct ExitConfirm {
    int showing;
    int answered;
} ExitConfirm;

/* Shows the dialog for a w x h virtual screen. NULL is ignored. */
void exit_confirm_show(ExitConfirm *dialog, int w, int h);
/* 1 while it shows. */
int exit_confirm_is_showing(const ExitConfirm *dialog);
/* The player's answer since the last poll (EXIT_CONFIRM_*). */
int exit_confirm_poll(ExitConfirm *dialog);

#endif
