/*
 * Builds the plug-in's list of providers, which holds a single PK36Provider.
 */
#include "plugin/get_providers.h"

#include "plugin/pk36_provider.h"

extern "C" std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers(1);
  providers.front() = std::make_shared<PK36Provider>();
  return providers;
}
