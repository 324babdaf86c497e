// Stack figures: how much of its caller's stack each entry point of the
// loaded pk36.so takes, and how much the JSON reader takes per nesting
// level. Each case runs on a thread of its own whose stack was filled with a
// pattern; the figure is what the case left of that pattern. Each case is
// measured twice: as the first call of a fresh process (a child forked before
// this process has loaded the plug-in or called anything in it or in
// jsoncpp, so lazy binding and the C++ run-time's first exception are in the
// figure), and in this process after the cases before it. Run by hand (or
// under qemu for the target), and with LD_BIND_NOW=1 for a host that binds
// every function at load; it reports, it does not judge.
//   pk36_stack [PLUGIN]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include "pk36/control_codes.h"
#include "pk36/pk36_data.h"
#include "pk36/register_map.h"
#include "pk36/request_text.h"
#include "probes/stack_probe.h"
#include "simhost/host_observer.h"
#include "simhost/plugin_loader.h"
#include "stack/nested_text.h"

namespace {

constexpr std::size_t kProbeStack = 1024 * 1024;

std::size_t measure(const std::function<void()>& fn) {
  return stack_probe::run_on_stack(kProbeStack, fn).by_code;
}

// The reader alone, as code 310 used it before its texts were bounded.
std::size_t reader_use(const std::string& text) {
  return measure([&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    Json::Value root;
    reader.parse(text.data(), text.data() + text.size(), root, true);
  });
}

void print_reader_per_level(std::FILE* table) {
  const int low = 100, high = 400;
  struct Kind {
    const char* name;
    std::string (*make)(int);
  };
  struct Reader {
    const char* name;
    std::size_t (*use)(const std::string&);
  };
  for (const Reader& r : {Reader{"reader", reader_use}}) {
    for (const Kind& kind :
         {Kind{"arrays", nested_text::arrays}, Kind{"objects", nested_text::objects}}) {
      const std::size_t at_low = r.use(kind.make(low));
      const std::size_t at_high = r.use(kind.make(high));
      std::fprintf(table, "%-11s per level, %-8s %5zu bytes  (%d deep: %zu, %d deep: %zu)\n",
                   r.name, kind.name, (at_high - at_low) / static_cast<std::size_t>(high - low),
                   low, at_low, high, at_high);
    }
  }
}

struct Case {
  std::string name;
  std::function<void(SPModbus&)> run;
  // What the host does before the call, not measured: it may use jsoncpp,
  // which no other case's first call may find used.
  std::function<void()> prepare = [] {};
};

int ioctl(SPModbus& device, int code, const std::string& in, std::vector<unsigned char>& out) {
  int written = 0;
  return device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), out.data(),
                                static_cast<int>(out.size()), written);
}

std::vector<Case> device_cases() {
  // Made by the case's preparation: even an empty Json::Value is jsoncpp's code.
  const auto settings = std::make_shared<std::unique_ptr<Json::Value>>();
  auto read_settings = [settings] {
    *settings = std::make_unique<Json::Value>();
    const std::string text =
        R"({"appSetting":{"b_mode":3},"thresholdSetting":{)"
        R"("k1":{"SignalName":"Ua","NMAlarmID":1001,"ID":2,"SignalNumber":3},)"
        R"("k2":{"SignalName":"Ia","NMAlarmID":"1002","ID":"5","SignalNumber":"6"}}})";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader().parse(text, **settings);
#pragma GCC diagnostic pop
  };
  const int bound = pk36::kMaxRequestDepth;

  auto round = [](SPModbus& d) {
    std::vector<uint16_t> regs(pk36::kMainBlock.count, 2205);
    d.RefreshStatus();
    simhost::deliver_reply(d, regs.data(), pk36::kMainBlock.count);
    simhost::deliver_reply(d, regs.data(), pk36::kEnergyBlock.count);
  };
  auto text_case = [](const char* name, std::string text) {
    return Case{name, [text](SPModbus& d) {
                  std::vector<unsigned char> out(64);
                  ioctl(d, pk36::CMD_SIGNAL_ID, text, out);
                }};
  };

  std::vector<Case> cases = {
      {"InitSetting, mode 3, two thresholds",
       [settings](SPModbus& d) { d.InitSetting(**settings); }, read_settings},
      {"RefreshStatus", [](SPModbus& d) { d.RefreshStatus(); }},
      {"poll round (process_payload twice, round done)", round},
      {"LoadFromCache, " + std::to_string(sizeof(PK36_Data_t)) + " bytes",
       [](SPModbus& d) {
         std::vector<unsigned char> blob(sizeof(PK36_Data_t), 1);
         d.LoadFromCache(blob.data(), static_cast<int>(blob.size()));
       }},
      {"LoadFromCache, text form",
       [](SPModbus& d) { d.LoadFromCache(std::string(sizeof(PK36_Data_t), '\1')); }},
      {"Get_Value (throws)",
       [](SPModbus& d) {
         try {
           d.Get_Value(0, "volt_a");
         } catch (const std::out_of_range&) {
         }
       }},
      {"206 write register",
       [](SPModbus& d) {
         const uint16_t words[2] = {pk36::kMainBlock.first_register, 1};
         int written = 0;
         d.DeviceIoControl(pk36::CMD_WRITE_REGISTER, words, 4, nullptr, 0, written);
       }},
      {"210 write " + std::to_string(pk36::kMaxWriteRegisters) + " registers",
       [](SPModbus& d) {
         // The first register, then the values.
         std::vector<uint16_t> words(pk36::kMaxWriteRegisters + 1, 1);
         words[0] = pk36::kMainBlock.first_register;
         const int bytes = static_cast<int>(words.size() * sizeof(uint16_t));
         int written = 0;
         d.DeviceIoControl(pk36::CMD_WRITE_REGISTERS, words.data(), bytes, nullptr, 0, written);
       }},
      text_case("310 {\"signal_id\":5}", "{\"signal_id\":5}"),
      text_case("310 objects at the bound", nested_text::objects(bound)),
      text_case("310 arrays in an object at the bound", nested_text::arrays_in_object(bound)),
      text_case("310 objects one past the bound", nested_text::objects(bound + 1)),
      text_case("310 arrays one past the bound", nested_text::arrays(bound + 1)),
      text_case("310 a real at the bound", nested_text::in_objects(bound, "-1.5e-300")),
      text_case("310 a real too large at the bound", nested_text::in_objects(bound, "1e999")),
      text_case("310 an escape at the bound", nested_text::in_objects(bound, "\"\\ud83d\\ude00\"")),
      text_case("310 a bad escape at the bound", nested_text::in_objects(bound, "\"\\u12\"")),
      text_case("310 no value at the bound", nested_text::in_objects(bound, "nul")),
      text_case("310 objects 5000 deep", nested_text::objects(5000)),
      text_case("310 arrays 5000 deep", nested_text::arrays(5000)),
      text_case("310 no JSON", "nul"),
      {"320 open port",
       [](SPModbus& d) {
         std::vector<unsigned char> out(8);
         ioctl(d, pk36::CMD_OPEN_PORT, "", out);
       }},
      {"801 snapshot text after a round",
       [round](SPModbus& d) {
         round(d);
         std::vector<unsigned char> out(4096);
         ioctl(d, pk36::CMD_GET_SNAPSHOT, "", out);
       }},
      {"803 snapshot address",
       [](SPModbus& d) {
         std::vector<unsigned char> out(8);
         ioctl(d, pk36::CMD_GET_SNAPSHOT_REF, "", out);
       }},
      {"802 unhandled code",
       [](SPModbus& d) {
         std::vector<unsigned char> out(8);
         ioctl(d, 802, "", out);
       }},
  };
  return cases;
}

}  // namespace

// The stack case `index` takes as the first call of a fresh process: a child
// forked now, which loads the plug-in, makes the case's device and measures
// the case alone. 0 if the child failed.
std::size_t first_call_use(const char* plugin, std::size_t index) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
    const simhost::PluginLibrary library(plugin);
    std::size_t bytes = 0;
    if (index == 0) {
      bytes = measure([&] { std::unique_ptr<SPModbus> device = library.create_device(); });
    } else {
      const Case c = device_cases()[index - 1];
      c.prepare();
      std::unique_ptr<SPModbus> device = library.create_device();
      bytes = measure([&] { c.run(*device); });
    }
    const bool sent = write(pipe_fds[1], &bytes, sizeof(bytes)) == sizeof(bytes);
    _exit(sent ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::size_t bytes = 0;
  if (child < 0 || read(pipe_fds[0], &bytes, sizeof(bytes)) != sizeof(bytes)) bytes = 0;
  close(pipe_fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : 0;
}

int main(int argc, char** argv) {
  const char* plugin = argc > 1 ? argv[1] : PK36_PLUGIN_PATH;
  // Before anything here touches the plug-in or jsoncpp: each child starts
  // from this process's state as it is now.
  const std::size_t case_count = 1 + device_cases().size();
  std::vector<std::size_t> first(case_count);
  for (std::size_t i = 0; i < case_count; ++i) first[i] = first_call_use(plugin, i);

  const simhost::PluginLibrary library(plugin);
  // The plug-in prints a line per call: the table goes to a copy of standard
  // output, the plug-in's lines to /dev/null.
  std::fflush(stdout);
  std::FILE* table = fdopen(dup(STDOUT_FILENO), "w");
  if (table == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  const char* bind_now = std::getenv("LD_BIND_NOW");
  std::fprintf(table, "binding: %s\n",
               bind_now != nullptr && *bind_now != '\0'
                   ? "all at load (LD_BIND_NOW)"
                   : "the C library's default (lazy on glibc)");
  print_reader_per_level(table);
  struct Deepest {
    std::size_t bytes = 0;
    std::string name;
    void take(const std::string& case_name, std::size_t case_bytes) {
      if (case_bytes <= bytes) return;
      bytes = case_bytes;
      name = case_name;
    }
  } deepest, deepest_first;
  std::size_t index = 0;
  auto report = [&](const std::string& name, std::size_t bytes) {
    const std::size_t first_bytes = first[index++];
    std::fprintf(table, "%-48s %6zu bytes, first call of a process %6zu\n", name.c_str(), bytes,
                 first_bytes);
    deepest.take(name, bytes);
    deepest_first.take(name, first_bytes);
  };

  report("get_providers, create, destroy",
         measure([&] { std::unique_ptr<SPModbus> device = library.create_device(); }));
  for (const Case& c : device_cases()) {
    c.prepare();
    std::unique_ptr<SPModbus> device = library.create_device();
    report(c.name, measure([&] { c.run(*device); }));
  }
  std::fprintf(table, "deepest: %zu bytes (%s)\n", deepest.bytes, deepest.name.c_str());
  std::fprintf(table, "deepest first call of a process: %zu bytes (%s)\n", deepest_first.bytes,
               deepest_first.name.c_str());
  return 0;
}
