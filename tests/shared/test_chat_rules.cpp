/* Chat line and channel checks. */
#include <gtest/gtest.h>

#include <string>

#include "chat_rules.h"

namespace {

TEST(ChatRules, Messages) {
    const std::string at_limit(256, 'x'), over(257, 'x');
    struct Case {
        const char *name;
        const char *text;
        const char *want;
    } cases[] = {
        {"ordinary", "hello", nullptr},
        {"256 bytes", at_limit.c_str(), nullptr},
        {"257 bytes", over.c_str(), "Message too long"},
        {"empty", "", "Message is empty"},
        {"NULL", nullptr, "Message is empty"},
    };
    for (const Case &c : cases) {
        const char *got = chat_validate_message(c.text);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.name;
        else
            EXPECT_EQ(got, nullptr) << c.name;
    }
}

TEST(ChatRules, Channels) {
    for (int ch = CHAT_LOCAL; ch <= CHAT_SYSTEM; ch++) EXPECT_EQ(chat_valid_channel(ch), 1) << ch;
    EXPECT_EQ(chat_valid_channel(5), 0);
    EXPECT_EQ(chat_valid_channel(-1), 0);
}

} // namespace
