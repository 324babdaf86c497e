#pragma once

// What a host counts of one device's rounds and exchanges.
namespace simhost {

struct HostCounters {
  long rounds = 0;       // poll rounds started
  long completed = 0;    // rounds that handed a record to the host
  long failed = 0;       // rounds that did not
  long sendsp = 0;       // SendSP calls: records handed to the host
  long history = 0;      // SaveDeviceHistory calls
  long errors = 0;       // failed exchanges: on_error calls, and reads re-sent after a reconnect
  long reconnects = 0;   // times the line was reopened for an exchange
  long interrupted = 0;  // rounds a stop signal cut short: neither completed nor failed
};

}  // namespace simhost
