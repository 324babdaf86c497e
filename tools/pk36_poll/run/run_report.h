#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pk36_poll/base/response_times.h"
#include "pk36_poll/line/line.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/rounds/round_report.h"
#include "pk36_poll/run/options.h"
#include "simhost/device_host.h"

// What a run with devices shows of its rounds: the report the output mode
// asks for, and at the end the summary and how a stop ended it.
namespace pk36poll {

// "mode 1, 0 threshold entries": what the first device read of the settings.
std::string settings_text(const simhost::DeviceSettings& read);

// The table, the JSON lines, the CSV rows or nothing, on channel's output;
// last_write: the line of the last write, for the table to show.
std::unique_ptr<RoundReport> make_report(const Options& o, const OutputChannel& channel,
                                         const Line& line,
                                         const std::vector<simhost::DeviceHost*>& hosts,
                                         const std::string& last_write,
                                         const simhost::DeviceSettings& read);

// --summary on standard error: the hosts' counters added up, and the
// response times. with_settings: false when the table's last frame on the
// terminal shows them.
void print_summary(const std::vector<simhost::DeviceHost*>& hosts,
                   const simhost::DeviceSettings& read, bool with_settings,
                   const ResponseTimes& response_times);

// Which rounds the stop cut short: they are neither completed nor failed.
void say_how_it_stopped(const std::vector<simhost::DeviceHost*>& hosts);

}  // namespace pk36poll
