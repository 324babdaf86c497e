#pragma once

#include <string>

// One threshold item for the host's alarm engine. The plug-in only counts,
// passes and clears these; it never makes one.
struct rule_value {
  std::string key;
  std::string signal_name;
  std::string alarm_id;
  std::string text;
  int level = 0;
  float value = 0.0f;
  bool raised = false;
};
