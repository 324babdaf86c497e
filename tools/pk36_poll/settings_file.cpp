/*
 * Reads the whole settings file into memory and parses it as JSON. Failures to open or parse it
 * are thrown as one-line messages that name the path, with the parser's report squeezed by
 * one_line.
 */
#include "pk36_poll/settings_file.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace pk36poll {

namespace {

// jsoncpp's report spans lines ("* Line 1, Column 1\n  Syntax error: ..."):
// the first error, on one line.
std::string one_line(const std::string& report) {
  std::string line;
  for (char c : report.substr(0, report.find("\n*", 1))) {
    const bool blank = c == '\n' || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (line.rfind("* ", 0) == 0) line.erase(0, 2);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

Json::Value load_settings(const std::string& path) {
  if (path.empty()) return Json::Value(Json::objectValue);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read settings file " + path + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string content = text.str();

  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string error;
  bool parsed = false;
  try {
    parsed = reader->parse(content.data(), content.data() + content.size(), &settings, &error);
  } catch (const std::exception& e) {  // nesting beyond the reader's limit
    // The message joins the path of an ordinary parse error, as parsed is still false.
    error = e.what();
  }
  if (!parsed) {
    throw std::runtime_error("settings file " + path + " is not valid JSON: " + one_line(error));
  }
  return settings;
}

}  // namespace pk36poll
