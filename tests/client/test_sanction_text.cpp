/* The words a sanction reaches the player with: its time in two units, the
 * reason and the time under a headline, the reason kept as data and cut on
 * a whole character. */
#include <gtest/gtest.h>

#include <string>

#include "core/sanction_text.h"

namespace {

TEST(SanctionText, DurationsReadInTheirTwoLargestUnits) {
    const struct {
        int seconds;
        const char *text;
    } rows[] = {{0, ""},          {-5, ""},          {1, "1 s"},          {59, "59 s"},
                {60, "1 min"},    {250, "4 min 10 s"}, {3600, "1 h"},     {3900, "1 h 5 min"},
                {3605, "1 h"},    {86400, "1 d"},    {90000, "1 d 1 h"},  {30 * 86400, "30 d"}};
    for (const auto &r : rows) {
        char out[64];
        sanction_duration_text(r.seconds, out, sizeof out);
        EXPECT_STREQ(out, r.text) << r.seconds;
    }
}

TEST(SanctionText, DetailAndLineJoinWhatWasSent) {
    const struct {
        const char *headline, *reason;
        int seconds;
        const char *detail, *line;
    } rows[] = {
        {"This account is banned", "spam", 3600, "Reason: spam · Ends in 1 h",
         "This account is banned — Reason: spam · Ends in 1 h"},
        {"Kicked", "cool down", 0, "Reason: cool down", "Kicked — Reason: cool down"},
        {"Muted", "", 45, "Ends in 45 s", "Muted — Ends in 45 s"},
        {"Muted", nullptr, 0, "", "Muted"},
        {nullptr, "%n%s", 0, "Reason: %n%s", "Reason: %n%s"},
    };
    for (const auto &r : rows) {
        char detail[128], line[128];
        sanction_detail_text(r.reason, r.seconds, detail, sizeof detail);
        sanction_line_text(r.headline, r.reason, r.seconds, line, sizeof line);
        EXPECT_STREQ(detail, r.detail);
        EXPECT_STREQ(line, r.line);
    }
}

TEST(SanctionText, AShortBufferCutsOnAWholeCharacter) {
    std::string reason;
    for (int i = 0; i < 20; i++) reason += "\xc3\xa9"; /* é */
    char out[16]; /* "Reason: " is 8 bytes: 7 left, 3 whole é */
    sanction_detail_text(reason.c_str(), 0, out, sizeof out);
    EXPECT_EQ(std::string(out), "Reason: \xc3\xa9\xc3\xa9\xc3\xa9");
    char tiny[1];
    sanction_duration_text(90, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
}

} // namespace
