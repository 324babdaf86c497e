#pragma once

#include <string>

#include <json/value.h>

// Read-only member lookup that treats a value that is not an object like a
// null one, so a settings value of the wrong kind is read as absent instead of
// making the JSON library throw.
inline const Json::Value& json_member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return Json::Value::nullSingleton();
  return object[key];
}

// The text form of a scalar (a string as it is, a number in decimal). Null,
// arrays and objects have none: they count as missing.
inline bool json_text_form(const Json::Value& value, std::string& text) {
  if (value.isNull() || value.isArray() || value.isObject()) return false;
  text = value.asString();
  return true;
}
