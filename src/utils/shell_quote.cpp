/*
 * Returns a word unchanged when every character is in a small plain set, and otherwise
 * single-quotes it so the shell reads one literal word.
 */
#include "utils/shell_quote.h"

#include <cstring>

namespace zel::upgrader::utils {
namespace {

bool IsPlainShellCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The null test matters because strchr also finds the string's terminating null, which would
    // count '\0' as plain.
    return c != '\0' && std::strchr("_./:@%+=,-", c) != nullptr;
}

}  // namespace

std::string ShellQuote(std::string const& word) {
    bool plain = !word.empty();
    for (char c : word) plain = plain && IsPlainShellCharacter(c);
    if (plain) return word;

    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so the quoting is closed, an escaped
            // quote is added and quoting reopens: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace zel::upgrader::utils
