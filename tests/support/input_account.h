/* The stand-in's account of the movement inputs it took, read back from the
 * debug line it logs for each: when the input arrived, the hold time it told
 * of, the session's totals after it and where the player stood. Tests judge
 * walking by these, the server's own figures, rather than by the pace of
 * the machine that ran it. */
#ifndef VASKORO_TEST_INPUT_ACCOUNT_H
#define VASKORO_TEST_INPUT_ACCOUNT_H

#include <string>
#include <vector>

/* One movement input as the stand-in logged it. Times in seconds of the
 * server's clock, figures rounded as logged (three decimals, positions
 * two). */
struct TakenInput {
    int dir;          /* 0..7, -1 a stop, -2 a jump */
    double at;        /* the server time it was read at */
    double told;      /* the hold time it told of */
    double held_told; /* seconds held the inputs told of since the account's reset */
    double walked;    /* seconds the ticks and the catch-ups walked since the reset */
    double caught_up; /* seconds this input walked at once */
    double x, y;      /* where the player stood after it */
    double tick_late; /* how late the tick that read it ran */
};

/* The inputs of account's session, in the order logged, among lines. */
std::vector<TakenInput> taken_inputs(const std::vector<std::string> &lines, const std::string &account);
/* The same from a log file (a server process's); none when it cannot be read. */
std::vector<TakenInput> taken_inputs_in_file(const std::string &log_path, const std::string &account);

#endif
