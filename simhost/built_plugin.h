#pragma once

#include "simhost/plugin_loader.h"

// The pk36.so of this build, loaded once per process as the host loads it:
// for the programs built with its path (PK36_PLUGIN_PATH), the test suites,
// the fuzzers and the benchmarks.
namespace simhost {

inline const PluginLibrary& built_plugin() {
  static PluginLibrary library(PK36_PLUGIN_PATH);
  return library;
}

}  // namespace simhost
