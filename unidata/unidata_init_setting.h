#pragma once

// Settings reader of UniDataDevice. A device built on the template includes
// it beside unidata_device.h: InitSetting is virtual, so its definition must be
// seen wherever the device's virtual table is made.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <json/value.h>

#include "unidata/c_locale.h"
#include "unidata/diag_line.h"
#include "unidata/json_text.h"
#include "unidata/settings_lines.h"
#include "unidata/unidata_device.h"

template <typename Data, typename Base, uint32_t DataId>
int UniDataDevice<Data, Base, DataId>::InitSetting(const Json::Value& settings) {
  StoreDataId();
  const uint32_t data_id = this->data_id_;

  std::string text;
  const Json::Value& app = json_member(settings, settings_lines::kAppSetting);
  if (app.isObject() && json_text_form(app[settings_lines::kModeKey], text)) {
    b_mode_ = std::atoi(text.c_str());
    diag_line({settings_lines::kModeLine, DiagNumber(data_id), settings_lines::kModeField,
               DiagNumber(b_mode_)});
  }

  if (b_mode_ == settings_lines::kThresholdMode) {
    // "here 1", "here 2" and "here <key>" are the host's log contract, not
    // leftover debugging: they stay word for word.
    diag_line({"here 1"});
    const Json::Value& thresholds = json_member(settings, "thresholdSetting");
    if (!thresholds.isNull()) {
      diag_line({"here 2"});
      // Only an object has members to visit; scalars and arrays have none here.
      if (thresholds.isObject()) {
        for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
          const std::string key = it.name();
          diag_line({"here ", key});
          const Json::Value& entry = *it;
          if (!entry.isObject()) continue;

          if (json_text_form(entry["SignalName"], text)) signal_names_[key] = text;

          std::string alarm_id;
          static const char* const kParts[] = {"NMAlarmID", "ID", "SignalNumber"};
          for (const char* part : kParts) {
            if (json_text_form(entry[part], text)) {
              alarm_id += text;
            } else {
              diag_line(
                  {DiagNumber(static_cast<uint32_t>(this->data_id_)), " ", part, " is missing"});
            }
            alarm_id += ';';
          }

          const int level = this->threshold_levels_[key];
          const float value = this->threshold_values_[key];
          char numbers[64];
          int n;
          {
            ScopedCLocale c_locale;
            n = std::snprintf(numbers, sizeof(numbers), " level:%d value:%g", level,
                              static_cast<double>(value));
          }
          diag_line({settings_lines::kThresholdLine, key, ":", alarm_id,
                     std::string_view(numbers, static_cast<std::size_t>(n))});
          alarm_ids_[key] = alarm_id;
        }
      }
    }
  }
  return Base::InitSetting(settings);
}
