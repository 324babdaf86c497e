/*
 * Makes PK36 devices through the loaded plug-in and drives them with fixed register samples.
 * new_meter has to come first: it leaves a device with its registers filled and a round completed,
 * and poll_round then replays rounds on those registers without delivering new ones. The other
 * calls wrap one device operation each and pass its output to keep(), so that the work is not
 * optimised away.
 */
#include "meter.h"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include <json/reader.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "pk36/control_codes.h"
#include "simhost/built_plugin.h"
#include "simhost/host_observer.h"
#include "unidata/settings_lines.h"

namespace bench {

// The samples agree with each other: 1102 + 1087 + 1121 = 3310 W in total, and 3310 W / 3475 VA
// gives the power factor 0.953.
const uint16_t kMainSample[pk36::kMainBlock.count] = {
    2301, 2298, 2305,        // phase voltages, 0.1 V
    3985, 3979, 3990,        // line voltages, 0.1 V
    5012, 4987, 5103,        // currents, mA
    1102, 1087, 1121, 3310,  // active power, W
    212,  198,  230,  640,   // reactive power, var
    1153, 1146, 1176, 3475,  // apparent power, VA
    953,                     // power factor, 0.001
    5001,                    // frequency, 0.01 Hz
};

// Each energy takes two registers, high word first: 0x0012 * 65536 + 0xD687 = 1234567.
const uint16_t kEnergySample[pk36::kEnergyBlock.count] = {
    0x0012, 0xD687,  // forward active, 1234567 Wh
    0x0000, 0x04D2,  // reverse active, 1234 Wh
    0x0001, 0xE240,  // inductive reactive, 123456 varh
    0x0000, 0x3039,  // capacitive reactive, 12345 varh
};

std::unique_ptr<SPModbus> new_meter() {
  std::unique_ptr<SPModbus> meter = simhost::built_plugin().create_device();
  // Set before InitSetting, which applies it.
  meter->data_id_ = 7001;
  meter->InitSetting(Json::Value(Json::objectValue));
  meter->RefreshStatus();
  simhost::deliver_reply(*meter, kMainSample, std::size(kMainSample));
  simhost::deliver_reply(*meter, kEnergySample, std::size(kEnergySample));
  return meter;
}

Json::Value threshold_settings(int entries) {
  Json::Value settings(Json::objectValue);
  settings[settings_lines::kAppSetting][settings_lines::kModeKey] = settings_lines::kThresholdMode;
  Json::Value& thresholds = settings["thresholdSetting"];
  for (int i = 0; i < entries; ++i) {
    char key[16];
    // Json::Value orders members by key, so the zero padding keeps t02 ahead of t10; from 100
    // entries on, t100 sorts before t11.
    std::snprintf(key, sizeof(key), "t%02d", i);
    Json::Value& entry = thresholds[key];
    entry["SignalName"] = "A相电压";
    entry["NMAlarmID"] = 1001;
    entry["ID"] = i;
    // A string, not a number, cycling through "0" to "3": entry 5 gets "1".
    entry["SignalNumber"] = std::to_string(i % 4);
  }
  return settings;
}

__attribute__((noinline)) void poll_round(SPModbus& meter) {
  meter.RefreshStatus();
  meter.process_payload(0, pk36::kMainBlock.count);
  meter.process_payload(0, pk36::kEnergyBlock.count);
}

__attribute__((noinline)) int ioctl(SPModbus& meter, int code) {
  // One static buffer serves every call, so its contents last only until the next one.
  static unsigned char out[4096];
  int written = 0;
  const int result = meter.DeviceIoControl(code, nullptr, 0, out, sizeof(out), written);
  keep(out);
  // The sum makes both results count for the caller but cannot be split again.
  return result + written;
}

__attribute__((noinline)) int signal_id(SPModbus& meter, const std::string& text) {
  unsigned char out[8];
  int written = 0;
  const int result = meter.DeviceIoControl(
      pk36::CMD_SIGNAL_ID, text.data(), static_cast<int>(text.size()), out, sizeof(out), written);
  keep(out);
  return result;
}

__attribute__((noinline)) bool reader_parse(const std::string& text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  // Built and destroyed within the call, so freeing the tree is part of the measured cost.
  Json::Value root;
  const bool parsed = reader.parse(text.data(), text.data() + text.size(), root, true);
  keep(root);
  return parsed;
}

__attribute__((noinline)) void get_value(SPModbus& meter) {
  // Static, so the string is built on the first call only and later calls do not pay for it.
  static const std::string name = "A相电压";
  try {
    keep(meter.Get_Value(0, name));
  } catch (const std::out_of_range& e) {
    keep(e.what());
  }
}

__attribute__((noinline)) void move_stamp(SPModbus& meter) {
  using boost::posix_time::ptime;
  using boost::posix_time::time_duration;
  static const boost::gregorian::date day(2024, 3, 9);
  static const ptime stamps[2] = {ptime(day, time_duration(7, 5, 0)),
                                  ptime(day, time_duration(7, 5, 1))};
  static unsigned flip = 0;
  // Alternates 1, 0, 1, so successive calls set 7:05:01, then 7:05:00. The switch is shared by all
  // meters, not kept per meter.
  flip ^= 1;
  meter.last_update_ = stamps[flip];
}

const Json::Value& snapshot_of(SPModbus& meter) {
  unsigned char out[sizeof(void*)];
  int written = 0;
  // On a refusal there may be no pointer in out to read, hence the throw before the copy.
  if (meter.DeviceIoControl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0, out, sizeof(out), written) !=
      0) {
    throw std::runtime_error("code 803 refused");
  }
  const Json::Value* snapshot;
  // The bytes of out are the object's address; memcpy reads them whatever the buffer's alignment.
  // The object itself is not copied, so the caller does not own it.
  std::memcpy(&snapshot, out, sizeof(snapshot));
  return *snapshot;
}

}  // namespace bench
