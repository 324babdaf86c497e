#pragma once

#include <string>

namespace pk36poll {

// The tool's own time stamp of a round: local time to the millisecond with
// its offset, "2026-12-18T18:20:01.123+0100".
std::string wall_time_text();

// The time of day as the table shows it to a person: "18:20:01".
std::string clock_time_text();

// The same to the millisecond: "18:20:01.123".
std::string clock_time_ms_text();

}  // namespace pk36poll
