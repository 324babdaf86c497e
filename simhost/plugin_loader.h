#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/sp_modbus.h"

// Loads a device plug-in the way the host does: dlopen with RTLD_NOW, then
// get_providers resolved by name.
namespace simhost {

class PluginLibrary {
 public:
  // Throws std::runtime_error with the loader's message when the library or
  // its entry point cannot be found.
  explicit PluginLibrary(const std::string& path);
  // The library stays loaded for the life of the process: devices and
  // providers made by it may still be alive.
  ~PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  std::vector<std::shared_ptr<Provider>> get_providers() const;

  // The first provider's device, as a serial Modbus device, owned by the caller.
  std::unique_ptr<SPModbus> create_device() const;

 private:
  void* handle_ = nullptr;
  std::vector<std::shared_ptr<Provider>> (*entry_)() = nullptr;
};

}  // namespace simhost
