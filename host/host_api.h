#pragma once

// Host classes and functions are defined in the host process and resolved
// when the plug-in is loaded. The plug-in is built with hidden visibility, so
// everything the host defines must be marked visible here, or the link of an
// undefined hidden symbol would fail.
#define KVX_HOST_API __attribute__((visibility("default")))
