#include "pk36_poll/run/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pk36_poll/base/shown_text.h"
#include "unidata/settings_lines.h"

namespace pk36poll {

namespace {

// jsoncpp's report spans lines ("* Line 1, Column 1\n  Syntax error: ..."):
// the first error, on one line.
std::string one_line(const std::string& report) {
  std::string line;
  // The search starts at 1 to pass over the first error's own "*"; with no second error, find
  // gives npos and the whole report is kept.
  for (char c : report.substr(0, report.find("\n*", 1))) {
    const bool blank = c == '\n' || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (line.rfind("* ", 0) == 0) line.erase(0, 2);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The error code comes in as an argument, so errno is read before building the message can change
// it.
[[noreturn]] void cannot_read(const std::string& what, const std::string& name, int error) {
  throw std::runtime_error("cannot read " + what + " " + name + ": " + std::strerror(error));
}

// The whole content of fd, up to the limit.
std::string read_bounded(int fd, const std::string& what, const std::string& name) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::runtime_error(what + " " + name + " is a directory");
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EISDIR) throw std::runtime_error(what + " " + name + " is a directory");
      cannot_read(what, name, errno);
    }
    if (content.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      throw std::runtime_error(what + " " + name + " is larger than " +
                               std::to_string(kMaxInputMiB) + " MiB");
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string read_input_file(const std::string& what, const std::string& path) {
  if (path == "-") return read_bounded(STDIN_FILENO, what, "(standard input)");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_read(what, path, errno);
  // The descriptor is closed on both ways out; standard input, handled above, stays open.
  try {
    std::string content = read_bounded(fd, what, path);
    close(fd);
    return content;
  } catch (...) {
    close(fd);
    throw;
  }
}

Json::Value load_settings(const std::string& path, std::vector<std::string>* warnings) {
  if (path.empty()) return Json::Value(Json::objectValue);
  return parse_settings(read_input_file("settings file", path),
                        path == "-" ? "(standard input)" : path, warnings);
}

Json::Value parse_settings(const std::string& content, const std::string& name,
                           std::vector<std::string>* warnings) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string error;
  bool parsed = false;
  try {
    parsed = reader->parse(content.data(), content.data() + content.size(), &settings, &error);
  } catch (const std::exception& e) {  // nesting beyond the reader's limit
    error = e.what();
  }
  if (!parsed) {
    throw std::runtime_error("settings file " + name +
                             " is not valid JSON: " + shown_text(one_line(error)));
  }
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> strict(builder.newCharReader());
  Json::Value again;
  std::string extra;
  bool whole = false;
  try {
    whole = strict->parse(content.data(), content.data() + content.size(), &again, &extra);
  } catch (const std::exception&) {
  }
  if (!whole && warnings != nullptr) {
    warnings->push_back("settings file " + name +
                        " holds more after its first JSON value; only the first is handed on");
  }
  return settings;
}

std::vector<std::string> settings_warnings(const Json::Value& settings, int mode_read) {
  std::vector<std::string> warnings;
  if (!settings.isObject()) return warnings;
  const Json::Value& app = settings[settings_lines::kAppSetting];
  if (!app.isObject()) return warnings;
  const Json::Value& mode = app[settings_lines::kModeKey];
  if (mode.isNull() || mode.isArray() || mode.isObject()) return warnings;
  Json::StreamWriterBuilder writer;
  writer["precision"] = 15;
  const std::string text = Json::writeString(writer, mode);
  const std::string said = std::string(settings_lines::kAppSetting) + "." +
                           settings_lines::kModeKey + " " + shown_text(text);
  const std::string read = "the device reads mode " + std::to_string(mode_read);
  bool as_said = false;
  if (mode.isIntegral() && !mode.isBool()) {
    as_said = mode.isInt() && mode.asInt() == mode_read;
  } else if (mode.isString()) {
    const std::string written = mode.asString();
    const std::string digits = written.substr(written.rfind('-', 0) == 0 ? 1 : 0);
    as_said = !digits.empty() && digits.size() < 10 &&
              digits.find_first_not_of("0123456789") == std::string::npos &&
              std::stoi(written) == mode_read;
  }
  if (!as_said) {
    warnings.push_back(said + " is not a mode as written: " + read);
  } else if (mode_read < 0) {
    warnings.push_back(said + " is negative: " + read + ", which is no mode");
  }
  return warnings;
}

}  // namespace pk36poll
