// A settings file's text as the tool reads it before handing it on: what it
// takes, what it refuses and with what words, what it warns about.

#include "pk36_poll/run/settings_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

using namespace pk36poll;

namespace {

// Parsing judges only whether the text starts with a JSON value, so a bare array or number passes
// as well as an object. A second value after the first, as in {} {"x": 1}, costs exactly one
// warning; trailing blanks and comments cost none.
TEST(SettingsFile, AnyJsonValueIsTakenAndTextAfterItIsWarnedAbout) {
  struct Case {
    const char* text;
    Json::ValueType type;
    bool more_after;
  };
  const Case cases[] = {
      {"{\"appSetting\": {\"b_mode\": 3}}", Json::objectValue, false},
      {"[1, 2]", Json::arrayValue, false},
      {"  7 \n", Json::intValue, false},
      {"{} {\"x\": 1}", Json::objectValue, true},
      {"{\"a\": 1 /* note */} // more", Json::objectValue, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> warnings;
    EXPECT_EQ(parse_settings(c.text, "s.json", &warnings).type(), c.type);
    EXPECT_EQ(warnings.size(), c.more_after ? 1u : 0u);
  }
}

// The refusal names the file and stays one line of plain text, whatever
// the file held.
TEST(SettingsFile, WhatIsNotJsonIsRefusedOnOneSafeLine) {
  // The 5000 open brackets nest deeply and never close; they must end in the same
  // std::runtime_error as a plain typing mistake, since any other exception type would escape the
  // catch below.
  for (const std::string& text :
       {std::string("b_mode = 3"), std::string(""), std::string("{\"a\": \x1b[2J}"),
        std::string("{\"a\":\r\n\xC2\x9B}"), std::string(5000, '['), std::string("{\"a\": 1")}) {
    SCOPED_TRACE(text.substr(0, 20));
    try {
      parse_settings(text, "s.json");
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message begins with this prefix.
      EXPECT_EQ(message.rfind("settings file s.json is not valid JSON: ", 0), 0u) << message;
      for (const char* control : {"\n", "\r", "\x1b", "\xC2\x9B"})
        EXPECT_EQ(message.find(control), std::string::npos) << message;
    }
  }
}

// The mode the device read comes from the table, not from a device, so one text can be tried
// against two outcomes: "3" read as 3 gives no warning, while the same "3" read as 0 does.
TEST(SettingsFile, AModeWrittenOtherwiseThanTheDeviceReadsItIsNamedSafely) {
  struct Case {
    const char* text;
    int mode_read;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"{\"appSetting\": {\"b_mode\": 2}}", 2, {}},
      {"{\"appSetting\": {\"b_mode\": \"3\"}}", 3, {}},
      {"{\"appSetting\": {\"b_mode\": \"3\"}}", 0,
       {"appSetting.b_mode \"3\" is not a mode as written: the device reads mode 0"}},
      {"{\"appSetting\": {\"b_mode\": -2}}", -2,
       {"appSetting.b_mode -2 is negative: the device reads mode -2, which is no mode"}},
      {"{\"appSetting\": {\"b_mode\": \"99999999999\"}}", 1,
       {"appSetting.b_mode \"99999999999\" is not a mode as written: the device reads mode 1"}},
      {"{\"appSetting\": {\"b_mode\": \"\\u001b[2J\"}}", 0,
       {"appSetting.b_mode \"\\u001b[2J\" is not a mode as written: the device reads mode 0"}},
      {"{\"appSetting\": {\"b_mode\": null}}", 1, {}},
      {"{\"appSetting\": 3}", 1, {}},
      {"[3]", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Whole lists are compared, so a missing, extra or reworded warning fails. -2 warns even
    // though the device read the same number.
    EXPECT_EQ(settings_warnings(parse_settings(c.text, "s.json"), c.mode_read), c.warnings);
  }
}

}  // namespace
