/*
 * Passes settings texts to the meter device's InitSetting and checks what it prints, the mode,
 * signal names and alarm identities it keeps, and the data id in its record. The tests go through
 * apply(), which parses the text, calls the device and splits the host's events into output lines
 * and the closing call to the base. The table of cases covers single texts and pairs, where the
 * mode left by the first decides how the second is read. The tests after it cover the threshold
 * maps, number formatting and state kept across calls. The data id and threshold values must be
 * set before apply(), because the lines are made during that call.
 */
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/meter_helpers.h"
#include "support/named_rows.h"
#include "unidata/settings_lines.h"

namespace {

using Events = std::vector<std::string>;
using Names = std::map<std::string, std::string>;

// Also written out as 4242 in the expected lines below, so the two must change together.
constexpr uint32_t kDataId = 4242;
// What the stand-in host's SPModbus::InitSetting returns in these tests.
constexpr int kBaseResult = 77;

// The default builder accepts any JSON value as the root, which the rows with a bare null, number
// or string need. A text that does not parse is reported but does not stop the test, which goes on
// with whatever value the reader left.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

class SettingsTest : public MeterTest {
 protected:
  SettingsTest() {
    device->data_id_ = kDataId;
    // A value that differs from a plain 0 or -1, so getting it back from InitSetting shows that
    // the base's result was passed through.
    host.init_setting_result = kBaseResult;
  }

  // Applies the settings and returns the device's output lines, checking
  // that the whole object reached the base and its result came back.
  Events apply(const std::string& text) {
    const Json::Value settings = parse(text);
    // The check below wants exactly one settings object, so those of an earlier apply() in the
    // same test have to go first.
    host.settings_seen.clear();
    EXPECT_EQ(device->InitSetting(settings), kBaseResult);
    Events events = host.take_events();
    EXPECT_FALSE(events.empty());
    // An EXPECT does not end the function, and back() on an empty vector is undefined. ASSERT is
    // no choice here, since it cannot be used in a function that returns a value.
    if (events.empty()) return events;
    // The base's call must be the last event: a line printed after it would turn up here and fail.
    EXPECT_EQ(events.back(), "InitSetting");
    events.pop_back();
    // One call with an equal value: the base gets the whole object even when the device itself
    // reads nothing from it.
    EXPECT_EQ(host.settings_seen, std::vector<Json::Value>{settings});
    for (std::string& line : events) {
      // What comes before the base's call must be output only. The five-character prefix is then
      // cut, so that "out: here 1" is compared as "here 1".
      EXPECT_EQ(line.substr(0, 5), "out: ");
      line.erase(0, 5);
    }
    return events;
  }

  // Puts the record's first four bytes together, lowest first: 4242 is stored as 0x92, 0x10, 0, 0,
  // which gives 146 + 16 * 256. The top byte is cast before its shift because it would otherwise
  // be shifted as a signed int, which a byte of 0x80 or more overflows; the test with id
  // 4294967295 has 0xFF there.
  uint32_t record_data_id() {
    const std::vector<unsigned char> bytes = record_bytes();
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
};

// One row of the table. The first text in a row is its name, which goes to the base struct; the
// others follow in the order of these fields.
struct Settings : NamedRow {
  const char* before;  // applied first, when not null
  const char* settings;
  // The lines of the second text alone; those printed for the earlier one are dropped.
  Events lines;
  // The mode after the last call. Rows whose settings give no mode and have no earlier text expect
  // 1, the value a new device starts with.
  int32_t mode;
  // By threshold key. An entry whose SignalName is absent or is an array adds nothing here.
  Names signal_names;
  // By threshold key: NMAlarmID, ID and SignalNumber, each followed by a semicolon, with a missing
  // part left empty. An entry with only ID 2 gives ";2;;".
  Names alarm_ids;
};

using SettingsCaseTest = RowTest<SettingsTest, Settings>;

TEST_P(SettingsCaseTest, PrintsAndStores) {
  const Settings& c = GetParam();
  // The result is not needed, but the checks inside apply() still run on this call.
  if (c.before != nullptr) apply(c.before);
  const Events lines = apply(c.settings);
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(DeviceInternals::mode(pk36()), c.mode);
  EXPECT_EQ(DeviceInternals::signal_names(pk36()), c.signal_names);
  EXPECT_EQ(DeviceInternals::alarm_ids(pk36()), c.alarm_ids);
  // Holds for every row, including those where the settings are null or not an object.
  EXPECT_EQ(record_data_id(), kDataId);

  // A host reading these lines (pk36-poll's summary) learns what the device
  // read; after earlier settings the device keeps what they set.
  if (c.before != nullptr) return;
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  const settings_lines::SettingsRead read = settings_lines::settings_from_lines(log);
  // Rows that print nothing hand over an empty log, which must read as mode 1, like the device's
  // own.
  EXPECT_EQ(read.mode, c.mode);
  // Entries that were stored count, not members that were visited: the row with five members, of
  // which one is an object, prints five "here" lines with a key but must give 1.
  EXPECT_EQ(read.threshold_entries, c.alarm_ids.size());
}

// A full threshold table, for the modes that must not read it.
#define FULL_TABLE \
  R"("thresholdSetting":{"k1":{"SignalName":"Ua","NMAlarmID":1001,"ID":2,"SignalNumber":3}})"

// The expected lines follow the device's path. The mode line appears only if b_mode was a number
// or text. In mode 3 "here 1" follows, then "here 2" if the table is not null, then for each
// member of an object table "here" and its key. A member that is an object goes on with a
// "missing" line for each part that is absent, null, an array or an object, and ends with its
// "mobile:" line; other members stop at "here". In any other mode the table is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCaseTest,
    ::testing::Values(
        // Settings the device reads nothing from.
        Settings{"null", nullptr, "null", {}, 1, {}, {}},
        Settings{"array", nullptr, "[{\"appSetting\":{\"b_mode\":3}}]", {}, 1, {}, {}},
        Settings{"string", nullptr, "\"b_mode\"", {}, 1, {}, {}},
        Settings{"number", nullptr, "3", {}, 1, {}, {}},
        Settings{
            "app_array", nullptr, R"({"appSetting":[{"b_mode":3}],)" FULL_TABLE "}", {}, 1, {}, {}},
        Settings{"app_string", nullptr, R"({"appSetting":"3"})", {}, 1, {}, {}},
        Settings{"no_b_mode", nullptr, R"({"appSetting":{"mode":3}})", {}, 1, {}, {}},
        Settings{"null_b_mode", nullptr, R"({"appSetting":{"b_mode":null}})", {}, 1, {}, {}},
        Settings{"b_mode_array", nullptr, R"({"appSetting":{"b_mode":[3]}})", {}, 1, {}, {}},
        Settings{"b_mode_object", nullptr, R"({"appSetting":{"b_mode":{"v":3}}})", {}, 1, {}, {}},

        // The mode, from a number or from text as atoi reads it.
        Settings{"mode_1",
                 nullptr,
                 R"({"appSetting":{"b_mode":1},)" FULL_TABLE "}",
                 {"InitSetting 4242 b_mode_:1"},
                 1,
                 {},
                 {}},
        Settings{"mode_2",
                 nullptr,
                 R"({"appSetting":{"b_mode":2},)" FULL_TABLE "}",
                 {"InitSetting 4242 b_mode_:2"},
                 2,
                 {},
                 {}},
        Settings{"mode_text_with_tail",
                 nullptr,
                 R"({"appSetting":{"b_mode":" 2x"}})",
                 {"InitSetting 4242 b_mode_:2"},
                 2,
                 {},
                 {}},
        Settings{"mode_not_a_number",
                 nullptr,
                 R"({"appSetting":{"b_mode":"x3"}})",
                 {"InitSetting 4242 b_mode_:0"},
                 0,
                 {},
                 {}},
        Settings{"mode_negative",
                 nullptr,
                 R"({"appSetting":{"b_mode":"-2"}})",
                 {"InitSetting 4242 b_mode_:-2"},
                 -2,
                 {},
                 {}},
        Settings{"mode_3_number",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},
                     "thresholdSetting":{"k1":{"NMAlarmID":1001,"ID":2,"SignalNumber":3}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k1",
                  "mobile:k1:1001;2;3; level:0 value:0"},
                 3,
                 {},
                 {{"k1", "1001;2;3;"}}},
        Settings{"mode_3_text",
                 nullptr,
                 R"({"appSetting":{"b_mode":"3"},
                     "thresholdSetting":{"k1":{"NMAlarmID":"1001","ID":"2","SignalNumber":"3"}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k1",
                  "mobile:k1:1001;2;3; level:0 value:0"},
                 3,
                 {},
                 {{"k1", "1001;2;3;"}}},

        // Threshold entries in mode 3.
        Settings{"full_entry",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},)" FULL_TABLE "}",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k1",
                  "mobile:k1:1001;2;3; level:0 value:0"},
                 3,
                 {{"k1", "Ua"}},
                 {{"k1", "1001;2;3;"}}},
        Settings{"only_signal_name",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":{"k":{"SignalName":"Ua"}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k",
                  "4242 NMAlarmID is missing", "4242 ID is missing", "4242 SignalNumber is missing",
                  "mobile:k:;;; level:0 value:0"},
                 3,
                 {{"k", "Ua"}},
                 {{"k", ";;;"}}},
        Settings{"null_id",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},
                     "thresholdSetting":{"k":{"NMAlarmID":1001,"ID":null,"SignalNumber":3}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k", "4242 ID is missing",
                  "mobile:k:1001;;3; level:0 value:0"},
                 3,
                 {},
                 {{"k", "1001;;3;"}}},
        Settings{"parts_without_text_form",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":{"k":
                     {"SignalName":["Ua"],"NMAlarmID":{"v":1},"ID":[2],"SignalNumber":{}}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k",
                  "4242 NMAlarmID is missing", "4242 ID is missing", "4242 SignalNumber is missing",
                  "mobile:k:;;; level:0 value:0"},
                 3,
                 {},
                 {{"k", ";;;"}}},
        Settings{"entries_that_are_not_objects",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},
                     "thresholdSetting":{"a":5,"b":"x","c":[{"ID":1}],"d":null,"e":{"ID":2}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here a", "here b", "here c",
                  "here d", "here e", "4242 NMAlarmID is missing", "4242 SignalNumber is missing",
                  "mobile:e:;2;; level:0 value:0"},
                 3,
                 {},
                 {{"e", ";2;;"}}},
        Settings{"keys_in_byte_order",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":{
                     "b":{"NMAlarmID":2,"ID":2,"SignalNumber":2},
                     "a":{"NMAlarmID":1,"ID":1,"SignalNumber":1}}})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here a",
                  "mobile:a:1;1;1; level:0 value:0", "here b", "mobile:b:2;2;2; level:0 value:0"},
                 3,
                 {},
                 {{"a", "1;1;1;"}, {"b", "2;2;2;"}}},
        Settings{
            "number_and_text_alike",
            nullptr,
            R"({"appSetting":{"b_mode":3},"thresholdSetting":{
                     "n":{"NMAlarmID":1001,"ID":7,"SignalNumber":3},
                     "t":{"NMAlarmID":"1001","ID":"7","SignalNumber":"3"}}})",
            {"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here n",
             "mobile:n:1001;7;3; level:0 value:0", "here t", "mobile:t:1001;7;3; level:0 value:0"},
            3,
            {},
            {{"n", "1001;7;3;"}, {"t", "1001;7;3;"}}},

        // Threshold tables that have no members to visit.
        Settings{"no_table",
                 nullptr,
                 R"({"appSetting":{"b_mode":3}})",
                 {"InitSetting 4242 b_mode_:3", "here 1"},
                 3,
                 {},
                 {}},
        Settings{"null_table",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":null})",
                 {"InitSetting 4242 b_mode_:3", "here 1"},
                 3,
                 {},
                 {}},
        Settings{"number_table",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":5})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2"},
                 3,
                 {},
                 {}},
        Settings{"string_table",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":"k1"})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2"},
                 3,
                 {},
                 {}},
        Settings{"array_table",
                 nullptr,
                 R"({"appSetting":{"b_mode":3},"thresholdSetting":[{"ID":1},{"ID":2}]})",
                 {"InitSetting 4242 b_mode_:3", "here 1", "here 2"},
                 3,
                 {},
                 {}},

        // The mode stored by an earlier call decides.
        Settings{"mode_3_kept",
                 R"({"appSetting":{"b_mode":3}})",
                 "{" FULL_TABLE "}",
                 {"here 1", "here 2", "here k1", "mobile:k1:1001;2;3; level:0 value:0"},
                 3,
                 {{"k1", "Ua"}},
                 {{"k1", "1001;2;3;"}}},
        Settings{"mode_3_replaced",
                 R"({"appSetting":{"b_mode":3}})",
                 R"({"appSetting":{"b_mode":2},)" FULL_TABLE "}",
                 {"InitSetting 4242 b_mode_:2"},
                 2,
                 {},
                 {}},
        Settings{"mode_3_kept_past_bad_settings",
                 R"({"appSetting":{"b_mode":3}})",
                 R"({"appSetting":{"b_mode":[2]},)" FULL_TABLE "}",
                 {"here 1", "here 2", "here k1", "mobile:k1:1001;2;3; level:0 value:0"},
                 3,
                 {{"k1", "Ua"}},
                 {{"k1", "1001;2;3;"}}}),
    RowName());

#undef FULL_TABLE

// The levels and values come from maps on the device, not from the settings. k1 is found in both
// and printed, k2 is in neither and is added with 0, and k3 is not an object, so it gets no entry.
TEST_F(SettingsTest, ReadsAndFillsTheHostsThresholdMaps) {
  device->threshold_levels_["k1"] = -2;
  device->threshold_values_["k1"] = 12.5f;
  // A key the settings do not name; it must still be there, unchanged, after the call.
  device->threshold_levels_["other"] = 4;

  EXPECT_EQ(apply(R"({"appSetting":{"b_mode":3},"thresholdSetting":{
                      "k1":{"NMAlarmID":1,"ID":2,"SignalNumber":3},
                      "k2":{"NMAlarmID":4,"ID":5,"SignalNumber":6},
                      "k3":7}})"),
            (Events{"InitSetting 4242 b_mode_:3", "here 1", "here 2", "here k1",
                    "mobile:k1:1;2;3; level:-2 value:12.5", "here k2",
                    "mobile:k2:4;5;6; level:0 value:0", "here k3"}));
  EXPECT_EQ(device->threshold_levels_,
            (std::map<std::string, int>{{"k1", -2}, {"k2", 0}, {"other", 4}}));
  // "other" was given a level only, and the call must not add a value for it.
  EXPECT_EQ(device->threshold_values_, (std::map<std::string, float>{{"k1", 12.5f}, {"k2", 0}}));
}

// The value prints as a stream does by default: up to six significant digits.
TEST_F(SettingsTest, ThresholdValueFormat) {
  struct Case {
    float value;
    const char* text;
  };
  // The cases lie on both sides of the switch to exponent form: 1234567 has seven digits and is
  // rounded to 1.23457e+06, 100000 has six and stays plain, and 0.00001 has an exponent below -4
  // and prints as 1e-05.
  for (const Case& c : {Case{1234567.0f, "1.23457e+06"}, Case{100000.0f, "100000"},
                        Case{0.1f, "0.1"}, Case{-3.25f, "-3.25"}, Case{0.00001f, "1e-05"}}) {
    // The same device serves all the cases, so the value is overwritten before each call.
    device->threshold_values_["k"] = c.value;
    const Events lines = apply(R"({"appSetting":{"b_mode":3},"thresholdSetting":{
                                   "k":{"NMAlarmID":1,"ID":2,"SignalNumber":3}}})");
    ASSERT_FALSE(lines.empty());
    // With a single key in the table, its "mobile:" line is the last one.
    EXPECT_EQ(lines.back(), std::string("mobile:k:1;2;3; level:0 value:") + c.text);
  }
}

// A host may set a locale with a decimal comma for its own output; the line
// keeps its point. The locale is one the build made with localedef, if it
// could (tests/CMakeLists.txt).
TEST_F(SettingsTest, ThresholdValueIgnoresTheHostsNumericLocale) {
#ifdef PK36_TEST_LOCPATH
  // Has to come before the setlocale calls below, since the C library looks at LOCPATH when it
  // loads a locale.
  setenv("LOCPATH", PK36_TEST_LOCPATH, 1);
#endif
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string before = setlocale(LC_NUMERIC, nullptr);
  // A setlocale call that fails leaves the locale as it was, so the skip has nothing to restore.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  char comma[8];
  // Written while the locale is in force, so that a failure message shows which decimal sign it
  // really uses.
  std::snprintf(comma, sizeof(comma), "%g", 1.5);
  device->threshold_values_["k"] = 12.5f;
  const Events lines = apply(R"({"appSetting":{"b_mode":3},"thresholdSetting":{
                                 "k":{"NMAlarmID":1,"ID":2,"SignalNumber":3}}})");
  // Restored before the checks: the locale belongs to the whole process, and a failed ASSERT
  // returns at once, which would leave it set for later tests.
  setlocale(LC_NUMERIC, before.c_str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "mobile:k:1;2;3; level:0 value:12.5") << "the locale writes " << comma;
}

// The largest 32-bit value, which would print as -1 if it were taken as signed. It is checked in
// the mode line, in the "missing" lines and in the record.
TEST_F(SettingsTest, DataIdIsUnsigned) {
  device->data_id_ = 4294967295u;
  EXPECT_EQ(apply(R"({"appSetting":{"b_mode":3},"thresholdSetting":{"k":{"ID":1}}})"),
            (Events{"InitSetting 4294967295 b_mode_:3", "here 1", "here 2", "here k",
                    "4294967295 NMAlarmID is missing", "4294967295 SignalNumber is missing",
                    "mobile:k:;1;; level:0 value:0"}));
  EXPECT_EQ(record_data_id(), 4294967295u);
}

// Neither null nor an empty array holds settings to read, yet the id is stored both times.
// Changing it in between shows that the second call writes it again.
TEST_F(SettingsTest, DataIdIsStoredOnEveryCall) {
  apply("null");
  EXPECT_EQ(record_data_id(), kDataId);
  device->data_id_ = 17;
  apply("[]");
  EXPECT_EQ(record_data_id(), 17u);
}

// Later calls add and replace entries; nothing is cleared, and an entry
// without a signal name keeps the one stored before.
TEST_F(SettingsTest, NamesAndIdentitiesAccumulate) {
  apply(R"({"appSetting":{"b_mode":3},"thresholdSetting":{
            "k1":{"SignalName":"Ua","NMAlarmID":1,"ID":1,"SignalNumber":1}}})");
  // There is no appSetting here, so the table is read only because mode 3 was kept from the first
  // call.
  apply(R"({"thresholdSetting":{
            "k1":{"NMAlarmID":9,"ID":9,"SignalNumber":9},
            "k2":{"SignalName":"Ub"}}})");
  EXPECT_EQ(DeviceInternals::signal_names(pk36()), (Names{{"k1", "Ua"}, {"k2", "Ub"}}));
  // The identity of k1 is replaced as a whole, from "1;1;1;" to "9;9;9;", while its name stays. k2
  // has a name but no parts and is still stored, as ";;;".
  EXPECT_EQ(DeviceInternals::alarm_ids(pk36()), (Names{{"k1", "9;9;9;"}, {"k2", ";;;"}}));
}

}  // namespace
