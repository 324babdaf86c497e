#pragma once

#include <memory>
#include <vector>

#include "host/provider.h"

// The plug-in's one entry point, resolved by name after dlopen. It returns a
// C++ type on purpose: the host is C++ and looks the symbol up unmangled.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
