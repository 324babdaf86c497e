#pragma once

#include <string>

// One threshold item for the host's alarm engine. The plug-in only counts,
// passes and clears these and never makes one, but clearing runs this
// destructor and counting divides by this size inside pk36.so, so both must
// be the host's. The fields below (four strings, then plain values) are a
// stand-in of that shape; the host's own declaration replaces them.
struct rule_value {
  std::string key;
  std::string signal_name;
  std::string alarm_id;
  std::string text;
  int level = 0;
  float value = 0.0f;
  bool raised = false;
};
