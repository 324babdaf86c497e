#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "pk36/register_map.h"
#include "simhost/plugin_loader.h"

// The benchmark host: PK36 devices made by the loaded pk36.so, with no
// observer attached, so every host operation they call does nothing. The
// operations are the host's calls into a device, each kept out of line so
// that it is one function in callgrind's profile.
namespace bench {

// Keeps the compiler from dropping a value or the stores before this point.
template <typename T>
inline void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

// A plausible reading of the meter: 230 V, 5 A, about 1.1 kW per phase.
extern const uint16_t kMainSample[pk36::kMainBlock.count];
extern const uint16_t kEnergySample[pk36::kEnergyBlock.count];

// A new device with its data id applied through InitSetting and one complete
// round behind it (so the next snapshot request builds the snapshot).
std::unique_ptr<SPModbus> new_meter();

// The threshold mode and `entries` threshold entries, each with all four fields.
Json::Value threshold_settings(int entries);

// RefreshStatus, then the replies to both reads. The host's decoding of a
// reply into rx_regs_ is left out: the registers already sit there.
void poll_round(SPModbus& meter);
// DeviceIoControl with no input and a 4 KiB output buffer.
int ioctl(SPModbus& meter, int code);
// Code 310 with the text as its input.
int signal_id(SPModbus& meter, const std::string& text);
// Json::Reader alone on the text, as code 310 calls it after its depth guard.
bool reader_parse(const std::string& text);
// Get_Value, which always throws; the exception is caught here.
void get_value(SPModbus& meter);
// Moves last_update_ to another second, so the next snapshot request rebuilds.
void move_stamp(SPModbus& meter);
// The snapshot object, by code 803.
const Json::Value& snapshot_of(SPModbus& meter);

}  // namespace bench
