#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pk36_poll/poll_loop.h"

// The output modes that are streams rather than a screen.
namespace pk36poll {

// The 73 bytes as lowercase hex, no separators.
std::string record_hex(const std::vector<unsigned char>& record);

// --json: the text of code 801 on out, as it is; failures and --record's
// hex on err, so that out stays JSON.
class JsonReport : public RoundReport {
 public:
  JsonReport(std::FILE* out, std::FILE* err, bool record) : out_(out), err_(err), record_(record) {}
  void round_completed(DeviceHost& host, const std::string& snapshot) override;
  void round_failed(DeviceHost& host) override;

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool record_;
};

// --quiet: nothing; the counts stay in the hosts for --summary.
class QuietReport : public RoundReport {
 public:
  void round_completed(DeviceHost&, const std::string&) override {}
  void round_failed(DeviceHost&) override {}
};

}  // namespace pk36poll
