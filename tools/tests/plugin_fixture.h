#pragma once

#include <memory>

#include "simhost/plugin_loader.h"

// The built plug-in, loaded once per test process as the host loads it.
inline const simhost::PluginLibrary& plugin() {
  static simhost::PluginLibrary library(PK36_PLUGIN_PATH);
  return library;
}
