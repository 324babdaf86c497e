/*
 * Opens a shared library, looks up get_providers in it and uses the first provider to make a
 * serial Modbus device. A constructed object has both handle_ and entry_ set, since a failed
 * lookup throws. Each unusable step of create_device throws too, so its caller gets no null
 * pointer.
 */
#include "simhost/plugin_loader.h"

#include <dlfcn.h>

#include <stdexcept>

namespace simhost {

PluginLibrary::PluginLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
    throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
  void* symbol = dlsym(handle_, "get_providers");
  if (symbol == nullptr) {
    throw std::runtime_error(std::string("plug-in has no get_providers: ") + dlerror());
  }
  entry_ = reinterpret_cast<std::vector<std::shared_ptr<Provider>> (*)()>(symbol);
}

std::vector<std::shared_ptr<Provider>> PluginLibrary::get_providers() const { return entry_(); }

std::unique_ptr<SPModbus> PluginLibrary::create_device() const {
  const auto providers = get_providers();
  if (providers.empty()) throw std::runtime_error("plug-in offers no provider");
  auto factory = std::dynamic_pointer_cast<KVXSPDeviceProvider>(providers.front());
  if (!factory) throw std::runtime_error("plug-in's provider makes no serial devices");
  KVXSPDevice* device = factory->create();
  auto* modbus = dynamic_cast<SPModbus*>(device);
  if (modbus == nullptr) {
    // The device is still owned here, so it goes before the throw; deleting null does nothing.
    delete device;
    throw std::runtime_error("plug-in's device is not a Modbus device");
  }
  return std::unique_ptr<SPModbus>(modbus);
}

}  // namespace simhost
