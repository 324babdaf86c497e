#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pk36_poll/base/response_times.h"
#include "pk36_poll/line/line.h"
#include "pk36_poll/line/trace.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/run/options.h"
#include "simhost/device_host.h"
#include "simhost/transport.h"

// Every exchange of a run feeds the response times of --summary and the
// trace of --trace.
namespace pk36poll {

struct ExchangeWatch {
  ResponseTimes response_times;  // of the exchanges the meter answered
  // Of the exchanges that failed, by kind, and the reads sent again.
  std::array<long, simhost::kReplyKinds> failed_by_kind{};
  long retries = 0;
  // Late replies are named on standard error (not on the table's terminal).
  bool say_late = true;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, close_output};
  std::unique_ptr<Trace> trace;
};

void count_exchange(ExchangeWatch& watch, const simhost::Reply& reply, double ms);

// "failed exchanges: 3 silent, 1 late; reads sent again: 2"; empty when
// there is nothing to say.
std::string failures_text(const ExchangeWatch& watch);

// --trace with a file: the file, opened once for the run (as a file named
// by a root tool must be, base/append_file.h). Throws CannotOpenFile.
void open_trace_file(const Options& o, ExchangeWatch& watch);

// --trace: the line's exchanges from now on, with the bytes its port saw
// when it keeps them; in the trace file, or else on standard error.
void trace_line(const Line& line, ExchangeWatch& watch);

// Every exchange of the devices and every read the line sends again,
// counted and traced; late replies named on standard error. The trace file
// is opened here.
void watch_exchanges(const Options& o, Line& line, const std::vector<simhost::DeviceHost*>& hosts,
                     ExchangeWatch& watch);

}  // namespace pk36poll
