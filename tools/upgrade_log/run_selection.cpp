/*
 * Reads the --since date into Stamp seconds and decides which runs a report keeps. ParseSince
 * checks the fixed layout character by character, then the calendar ranges, and only then
 * converts. Selects applies the date bound first and the release set second.
 */
#include "upgrade_log/run_selection.h"

namespace zel::upgrade_log {

namespace {

// Reads `count` digits starting at `at` into `value`, and fails on any other character. The caller
// must already have checked that the text is long enough.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2028 and 2000 are leap years, 2100 is not.
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::int64_t> ParseSince(std::string_view text) {
    if (text.size() != 10 && text.size() != 19) return std::nullopt;
    Stamp s;
    if (!Digits(text, 0, 4, s.year) || text[4] != '-' || !Digits(text, 5, 2, s.month) ||
        text[7] != '-' || !Digits(text, 8, 2, s.day)) {
        return std::nullopt;
    }
    if (text.size() == 19 &&
        (text[10] != 'T' || !Digits(text, 11, 2, s.hour) || text[13] != ':' ||
         !Digits(text, 14, 2, s.minute) || text[16] != ':' || !Digits(text, 17, 2, s.second))) {
        return std::nullopt;
    }
    // Ranges are checked after the layout, so "2026-04-31" and "2026-12-04T24:00:00" are refused
    // here.
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > DaysInMonth(s.year, s.month) ||
        s.hour > 23 || s.minute > 59 || s.second > 59) {
        return std::nullopt;
    }
    return s.Seconds();
}

bool RunSelection::Selects(Run const& run) const {
    if (since) {
        // A run whose start was cut off is dated by its end. A run with neither stamp fails any
        // --since.
        std::optional<Stamp> const& when = run.start ? run.start : run.end;
        if (!when || when->Seconds() < *since) return false;
    }
    return releases.empty() || releases.count(run.release) > 0;
}

}  // namespace zel::upgrade_log
