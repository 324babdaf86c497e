#pragma once

// The controller that owns a device. Opaque to the plug-in.
class KVXController;
