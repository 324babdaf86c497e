#pragma once

#include <iterator>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "host/rule_value.h"
#include "host/sp_modbus.h"
#include "pk36/pk36_data.h"
#include "pk36/snapshot_keys.h"

// What each operation cannot do without, done as plainly as it can be done,
// measured in the same run beside the operation. A ratio above 1 is the
// operation's overhead over what its output demands.
namespace bench {

// A poll round: the host calls it makes (base refresh, the two reads, the
// hand-over, Reset, the batch check, history), the clock and its calendar
// record, and the 46-, 16-, 7- and 73-byte copies.
class RoundFloor {
 public:
  explicit RoundFloor(SPModbus& device) : device_(&device) {}
  void run();

 private:
  SPModbus* device_;
  unsigned char record_[sizeof(PK36_Data_t)] = {};
  unsigned char handed_[sizeof(PK36_Data_t)] = {};
  boost::posix_time::ptime stamp_;
  std::vector<rule_value> rules_;
};

// A diagnostic line's bytes, already formatted, written and flushed as the
// plug-in writes its lines: the part of a line that the output demands.
void line_floor(const char* text);
// The rvSize line formatted with snprintf, then written: the plug-in's way.
void rvsize_line_snprintf(int count);

// A rebuild: the 28 keyed assignments into a Json::Value object that already
// holds the keys, with the values already computed.
class RebuildFloor {
 public:
  explicit RebuildFloor(const Json::Value& snapshot);
  void run();

 private:
  Json::Value object_;
  double reals_[std::size(pk36::kScaledValues)] = {};
  int integers_[std::size(pk36::kEnergyValues)] = {};
  std::string time_text_;
};

// Code 801: a bare FastWriter::write of the snapshot object, by a new writer
// (the device has no member to keep one in, so its text grows from empty at
// every request).
class WriteFloor {
 public:
  explicit WriteFloor(const Json::Value& snapshot) : snapshot_(&snapshot) {}
  void run();

 private:
  const Json::Value* snapshot_;
};

// The same write by a writer kept from one request to the next, whose text
// keeps its capacity: what a kept writer would save.
class KeptWriterFloor {
 public:
  explicit KeptWriterFloor(const Json::Value& snapshot) : snapshot_(&snapshot) {}
  void run();

 private:
  const Json::Value* snapshot_;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer_;
#pragma GCC diagnostic pop
};

// Get_Value: the clock for the age test, then a std::out_of_range thrown one
// call below the catch and caught.
void get_value_floor();

// Output that an operation must print, printed line by line.
class LinesFloor {
 public:
  explicit LinesFloor(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void run();

 private:
  std::vector<std::string> lines_;
};

}  // namespace bench
