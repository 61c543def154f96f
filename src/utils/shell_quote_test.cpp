/*
 * Tests ShellQuote in two ways: against exact expected strings, and by handing the quoted word to
 * a real shell and comparing what printf prints back.
 */
#include "utils/shell_quote.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

TEST(ShellQuote, LeavesPlainWordsAndQuotesTheRest) {
    struct Case {
        char const* word;
        char const* quoted;
    } const cases[] = {
        {"/dev/mtd3", "/dev/mtd3"},
        {"0", "0"},
        {"AZaz09_./:@%+=,-", "AZaz09_./:@%+=,-"},
        {"", "''"},
        {"/tmp/a b", "'/tmp/a b'"},
        {"/tmp/$(reboot)", "'/tmp/$(reboot)'"},
        {"it's", "'it'\\''s'"},
        {"a;b", "'a;b'"},
        {"~root", "'~root'"},
        {"*", "'*'"},
        {"line\nbreak", "'line\nbreak'"},
    };
    // The word is streamed after a failure so the failing case can be told apart.
    for (auto const& c : cases) EXPECT_EQ(ShellQuote(c.word), c.quoted) << c.word;
}

// What matters is what the shell makes of it: one word, byte for byte.
TEST(ShellQuote, ShellReadsBackExactlyOneWord) {
    char const* const words[] = {"",     "a b", "$(echo x)",   "`id`",
                                 "it's", "'",   "\"\\\"$HOME", "a;b|c&d",
                                 "x\ny", "-n",  "*?[a]",       "!{a,b}"};
    for (char const* word : words) {
        // The '<%s>' format frames every argument, so a word the shell split in two would print
        // two frames, and an empty word still prints <>.
        auto result = test::RunCommand("printf '<%s>' " + ShellQuote(word));
        EXPECT_EQ(result.status, 0) << word;
        EXPECT_EQ(result.output, std::string("<") + word + ">") << word;
    }
}

}  // namespace
}  // namespace zel::upgrader::utils
