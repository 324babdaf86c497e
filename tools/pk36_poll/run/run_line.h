#pragma once

#include <memory>

#include "pk36_poll/line/line.h"
#include "pk36_poll/run/options.h"

// The line a run exchanges on, as the options name it.
namespace pk36poll {

// The real line (RTU or TCP), or the simulated meters; a failed read goes
// out again as --retries says. Throws std::runtime_error (DeviceBusy for a
// port another process has) when the line cannot be opened.
std::unique_ptr<Line> open_line(const Options& o);

// A replay's line: it exchanges nothing.
std::unique_ptr<Line> replay_line();

}  // namespace pk36poll
