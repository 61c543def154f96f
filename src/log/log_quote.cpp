/*
 * Quotes a file name in two passes. The first pass decides whether any byte needs quoting, and the
 * second builds the quoted form byte by byte.
 */
#include "log/log_quote.h"

#include <cstdio>

namespace zel::upgrader::utils {

std::string QuoteName(std::string const& name) {
    // Bytes are read as unsigned char, so a byte above 0x7f compares as a large value and is
    // escaped.
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
    bool quote = false;
    for (unsigned char c : name) quote = quote || !plain(c);
    if (!quote) return name;
    std::string out = "\"";
    for (unsigned char c : name) {
        char const* escape = nullptr;
        switch (c) {
            case '\a':
                escape = "\\a";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\v':
                escape = "\\v";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            default:
                break;
        }
        // A named C escape takes precedence over octal, so a line feed reads \n rather than \012.
        if (escape != nullptr) {
            out += escape;
        } else if (plain(c)) {
            out += static_cast<char>(c);
        } else {
            char octal[5];
            // Five bytes hold a backslash, three octal digits and the terminator; byte 0xff (255)
            // becomes \377.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

}  // namespace zel::upgrader::utils
