/*
 * Counts and traces the exchanges of a run through observers. watch_exchanges opens the trace
 * file, builds the trace on it, then hooks the line for the reads it sends again and each device
 * for its own exchanges. Both hooks end in count_exchange and, with --trace, in the trace. They
 * hold references to the watch, and the devices' one to the line too, so these must outlive the
 * exchanges observed.
 */
#include "pk36_poll/run/exchange_watch.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pk36_poll/base/append_file.h"
#include "pk36_poll/base/unique_fd.h"

namespace pk36poll {

using simhost::DeviceHost;
using simhost::Reply;
using simhost::Request;

void count_exchange(ExchangeWatch& watch, const Reply& reply, double ms) {
  if (reply.ok || reply.exception != 0) watch.response_times.add(ms);
  // An exception is an answer: its time counts and it is no failure. An interrupted exchange
  // without one enters neither figure.
  if (!reply.ok && reply.exception == 0 && !reply.interrupted)
    ++watch.failed_by_kind[static_cast<std::size_t>(reply.kind)];
  watch.retries += reply.retries;
}

std::string failures_text(const ExchangeWatch& watch) {
  std::string kinds;
  for (int k = 0; k < simhost::kReplyKinds; ++k) {
    const long n = watch.failed_by_kind[static_cast<std::size_t>(k)];
    if (n == 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " +
             simhost::reply_kind_name(static_cast<simhost::ReplyKind>(k));
  }
  if (kinds.empty() && watch.retries == 0) return "";
  return "failed exchanges: " + (kinds.empty() ? std::string("none") : kinds) +
         "; reads sent again: " + std::to_string(watch.retries) + "\n";
}

void open_trace_file(const Options& o, ExchangeWatch& watch) {
  if (!o.trace || o.trace_path.empty()) return;
  const std::string what = "trace file";
  UniqueFd fd = open_append_file(what, o.trace_path);
  std::FILE* file = fdopen(fd.get(), "a");
  if (file == nullptr) throw CannotOpenFile(what, o.trace_path, errno, Unsafe::kNone);
  // The stream owns the descriptor from here. Released before fdopen was known to succeed, it
  // would stay open after the throw.
  fd.release();
  name_output(file, what + " " + o.trace_path);
  watch.file.reset(file);
}

void trace_line(const Line& line, ExchangeWatch& watch) {
  watch.trace = std::make_unique<Trace>(watch.file ? watch.file.get() : stderr, line.serial(),
                                        line.last_capture(), line.last_verdict());
}

void watch_exchanges(const Options& o, Line& line, const std::vector<DeviceHost*>& hosts,
                     ExchangeWatch& watch) {
  open_trace_file(o, watch);
  // trace_line takes its stream from watch.file, so the file has to be open by now; in the other
  // order the trace would go to standard error.
  if (o.trace) trace_line(line, watch);
  line.set_retry_observer(
      [&watch](int slave, const Request& request, const Reply& reply, double ms) {
        count_exchange(watch, reply, ms);
        if (watch.trace) watch.trace->exchange(slave, request, reply, ms);
      });
  for (DeviceHost* host : hosts) {
    host->set_exchange_observer([&watch, &line](const DeviceHost& h, const Request& request,
                                                const Reply& reply, double ms) {
      count_exchange(watch, reply, ms);
      if (watch.trace) watch.trace->exchange(h.slave(), request, reply, ms);
      const std::optional<Line::LateReply> late = line.last_late();
      if (late && watch.say_late)
        std::fprintf(stderr, "pk36-poll: %s\n", late_reply_text(*late, !line.serial()).c_str());
    });
  }
}

}  // namespace pk36poll
