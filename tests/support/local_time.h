#pragma once

#include <ctime>

namespace qvx::test {

// A broken-down local time, as std::localtime gives it, for the tests of names and stamps.
inline std::tm local_tm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace qvx::test
