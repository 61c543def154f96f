/*
 * Checks FormatLogPrefix's text for fixed calendar times: the year, a two-digit month, an unpadded
 * day, two-digit clock fields and a closing " - ".
 */
#include "log/upgrade_log.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zel::upgrader::utils {
namespace {

// Fills only the calendar fields, using tm's offsets (years since 1900, months from zero);
// weekday, day of year and daylight flag stay zero.
std::tm MakeTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

TEST(FormatLogPrefix, PadsMonthAndTimeButNotDay) {
    struct Case {
        std::tm when;
        char const* expected;
    } const cases[] = {
        {MakeTm(2026, 12, 4, 9, 5, 3), "2026124 09:05:03 - "},
        {MakeTm(2027, 3, 1, 0, 0, 0), "2027031 00:00:00 - "},
        {MakeTm(2027, 1, 9, 7, 8, 9), "2027019 07:08:09 - "},
        {MakeTm(2027, 10, 31, 23, 59, 59), "20271031 23:59:59 - "},
        {MakeTm(2026, 11, 10, 10, 10, 60), "20261110 10:10:60 - "},
    };
    // The last case shows that a seconds value of 60 is printed as given, not carried into the
    // minute.
    for (auto const& c : cases) EXPECT_EQ(FormatLogPrefix(c.when), c.expected);
}

}  // namespace
}  // namespace zel::upgrader::utils
