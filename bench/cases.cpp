/*
 * Builds the table of cases that both the timing benchmark and the counting driver walk. Each
 * entry's make function creates its state only when called and returns a closure that runs one
 * iteration, which keeps setup out of the measured loop. The helpers differ in what that closure
 * keeps alive: a meter, a meter with a floor, a whole fleet, or only a reference to a text. The
 * table itself is built once, at the first call of cases(), and later calls share it.
 */
#include "cases.h"

#include <memory>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "floors.h"
#include "meter.h"
#include "pk36/control_codes.h"
#include "probes/quiet_stdout.h"

namespace bench {

namespace {

using Body = std::function<void()>;

// A body that owns its state.
template <typename State, typename Fn>
Body owning(std::shared_ptr<State> state, Fn fn) {
  // std::function needs a copyable callable, so the state sits in a shared_ptr: copies of a body
  // work on one state, which dies with the last of them.
  return [state, fn]() { fn(*state); };
}

Body on_meter(void (*fn)(SPModbus&)) { return owning(std::shared_ptr<SPModbus>(new_meter()), fn); }

Body ioctl_body(int code, bool rebuild) {
  return owning(std::shared_ptr<SPModbus>(new_meter()), [code, rebuild](SPModbus& m) {
    // Moving the stamp before every request is what forces a rebuild each time, and its small
    // store is measured too. With rebuild false, the build that follows new_meter falls into the
    // warm-up calls.
    if (rebuild) move_stamp(m);
    ioctl(m, code);
  });
}

// A meter whose snapshot has been built, and a floor made from that snapshot.
template <typename Floor>
Body snapshot_floor() {
  struct State {
    // Declared before the floor, so destroyed after it: WriteFloor and KeptWriterFloor hold a
    // pointer to the snapshot obtained through this meter.
    std::unique_ptr<SPModbus> meter = new_meter();
    std::unique_ptr<Floor> floor;
  };
  auto state = std::make_shared<State>();
  state->floor = std::make_unique<Floor>(snapshot_of(*state->meter));
  return owning(state, [](State& s) { s.floor->run(); });
}

// Devices used in turn, next being the index for the coming iteration. Each floor points at a
// meter, whose address holds while the vector grows because the vector stores unique_ptrs.
struct Fleet {
  std::vector<std::unique_ptr<SPModbus>> meters;
  std::vector<RoundFloor> floors;
  std::size_t next = 0;
};

std::shared_ptr<Fleet> fleet(bool with_floors) {
  auto f = std::make_shared<Fleet>();
  for (int i = 0; i < kManyDevices; ++i) f->meters.push_back(new_meter());
  if (with_floors) {
    for (auto& m : f->meters) f->floors.emplace_back(*m);
  }
  return f;
}

// Code-310 texts: a typical request, a large flat one (an array of 10,000
// numbers, 50 KB), one nested to the bound with a real in the innermost
// value, and one nested far past it (refused by the depth guard).
const std::string kRequestText =
    R"({"signal_id": "s-1", "args": [1, 2.5, "three", {"four": null}]})";
std::string flat_text() {
  std::string text = R"({"signal_id":"s-1","values":[)";
  // 5,000 pairs make 10,000 numbers. The size is 29 bytes of opening, 9 for the first pair, 10 for
  // each of the other 4,999 and 2 to close: 50,030 bytes.
  for (int i = 0; i < 5000; ++i) text += i == 0 ? "1234.5,17" : ",1234.5,17";
  return text + "]}";
}
// The leaf counts as one level, so depth 17 puts 16 objects around it. Depth must be at least 1:
// with 0 the count of closing braces would wrap to a huge size_t.
std::string in_objects(int depth, const std::string& leaf) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  return text + leaf + std::string(static_cast<std::size_t>(depth - 1), '}');
}
const std::string kDeepText = in_objects(17, "-1.5e-300");
// Here the leaf is itself an object, so 4,999 wrappers and the leaf give 5,000 nested objects.
const std::string kPastBoundText = in_objects(5000, "{}");

// The body keeps a reference to the text, not a copy, so the text must have static storage; a
// temporary would dangle by the first iteration.
Body signal_id_body(const std::string& text) {
  return owning(std::shared_ptr<SPModbus>(new_meter()),
                [&text](SPModbus& m) { signal_id(m, text); });
}
Body reader_body(const std::string& text) {
  return Body([&text] { reader_parse(text); });
}

// pk36_figures looks cases up by name, and pairs the code 310 cases by the "_reader" suffix, so a
// renamed case loses its figures. Names must hold no spaces, because the callgrind label is read
// back word by word. The description goes unescaped into a Markdown table cell, so it must hold no
// vertical bar.
std::vector<Case> make_cases() {
  std::vector<Case> c;
  c.push_back({"round", "poll round: RefreshStatus and two replies, RoundDone included", 1000,
               [] { return on_meter(poll_round); }});
  c.push_back({"round_floor", "host calls, clock, 46+16+7+73-byte copies", 1000, [] {
                 auto meter = std::shared_ptr<SPModbus>(new_meter());
                 auto floor = std::make_shared<RoundFloor>(*meter);
                 return Body([meter, floor] { floor->run(); });
               }});
  c.push_back({"rvsize_line", "the line \"rvSize is 0\", its bytes written and flushed", 1000,
               [] { return Body([] { line_floor("rvSize is 0"); }); }});
  c.push_back({"rvsize_line_snprintf", "the same line formatted by snprintf first", 1000,
               [] { return Body([] { rvsize_line_snprintf(0); }); }});
  // The index wraps at 1,000, so 2,000 iterations visit each device exactly twice, wherever the
  // warm-up calls left the index.
  c.push_back({"round_1000", "poll round, 1,000 devices polled in turn", 2 * kManyDevices, [] {
                 return owning(fleet(false), [](Fleet& f) {
                   poll_round(*f.meters[f.next]);
                   f.next = (f.next + 1) % f.meters.size();
                 });
               }});
  c.push_back({"round_1000_floor", "round floor, 1,000 devices in turn", 2 * kManyDevices, [] {
                 return owning(fleet(true), [](Fleet& f) {
                   f.floors[f.next].run();
                   f.next = (f.next + 1) % f.floors.size();
                 });
               }});
  c.push_back({"rebuild_803", "code 803 after the stamp moved (a rebuild)", 1000,
               [] { return ioctl_body(pk36::CMD_GET_SNAPSHOT_REF, true); }});
  c.push_back({"snapshot_803", "code 803 between rounds (no rebuild)", 1000,
               [] { return ioctl_body(pk36::CMD_GET_SNAPSHOT_REF, false); }});
  c.push_back({"rebuild_floor", "28 keyed assignments into the object", 1000,
               [] { return snapshot_floor<RebuildFloor>(); }});
  c.push_back({"snapshot_801", "code 801 between rounds (no rebuild)", 200,
               [] { return ioctl_body(pk36::CMD_GET_SNAPSHOT, false); }});
  c.push_back({"rebuild_801", "code 801 after the stamp moved (a rebuild)", 200,
               [] { return ioctl_body(pk36::CMD_GET_SNAPSHOT, true); }});
  c.push_back({"write_floor", "bare FastWriter::write of the snapshot, new writer", 200,
               [] { return snapshot_floor<WriteFloor>(); }});
  c.push_back({"kept_writer_floor", "the same write by a writer kept between calls", 200,
               [] { return snapshot_floor<KeptWriterFloor>(); }});
  c.push_back({"ioctl_line", "the line \"PK36::DeviceIoControl 801\", written and flushed", 1000,
               [] { return Body([] { line_floor("PK36::DeviceIoControl 801"); }); }});
  c.push_back({"get_value", "Get_Value on fresh data (throws, caught)", 1000, [] {
                 auto meter = std::shared_ptr<SPModbus>(new_meter());
                 // Set once at setup, not per iteration: the data counts as fresh only relative to
                 // this moment.
                 meter->last_update_ = boost::posix_time::second_clock::local_time();
                 return owning(meter, get_value);
               }});
  c.push_back({"get_value_floor", "clock, then out_of_range thrown and caught", 1000,
               [] { return Body(get_value_floor); }});
  // Static because the captureless lambdas below use it after make_cases has returned, and the
  // bodies they make refer to it.
  static const std::string flat = flat_text();
  c.push_back({"signal_id_request", "code 310, a typical request (63 bytes)", 1000,
               [] { return signal_id_body(kRequestText); }});
  c.push_back({"signal_id_request_reader", "Json::Reader alone on it", 1000,
               [] { return reader_body(kRequestText); }});
  c.push_back({"signal_id_flat", "code 310, 10,000 numbers in an array (50 KB)", 5,
               [] { return signal_id_body(flat); }});
  c.push_back(
      {"signal_id_flat_reader", "Json::Reader alone on it", 5, [] { return reader_body(flat); }});
  c.push_back({"signal_id_deep", "code 310, objects 17 deep (the bound), a real innermost", 1000,
               [] { return signal_id_body(kDeepText); }});
  c.push_back({"signal_id_deep_reader", "Json::Reader alone on it", 1000,
               [] { return reader_body(kDeepText); }});
  c.push_back({"signal_id_past_bound", "code 310, objects 5,000 deep (refused by the guard)", 200,
               [] { return signal_id_body(kPastBoundText); }});
  c.push_back({"init_setting_50", "InitSetting, mode 3, 50 threshold entries", 50, [] {
                 struct State {
                   std::unique_ptr<SPModbus> meter = new_meter();
                   // Built with the state, so the measured loop pays for InitSetting alone and not
                   // for composing its input.
                   Json::Value settings = threshold_settings(kThresholdEntries);
                 };
                 return owning(std::make_shared<State>(),
                               [](State& s) { s.meter->InitSetting(s.settings); });
               }});
  c.push_back({"init_setting_50_floor", "the 103 lines InitSetting prints, printed", 50, [] {
                 auto meter = new_meter();
                 const Json::Value settings = threshold_settings(kThresholdEntries);
                 // The lines come from a real InitSetting call at setup, so the floor follows the
                 // plug-in's output if that changes. The meter is no longer needed afterwards.
                 auto lines = stdout_lines_of([&] { meter->InitSetting(settings); });
                 return owning(std::make_shared<LinesFloor>(std::move(lines)),
                               [](LinesFloor& f) { f.run(); });
               }});
  return c;
}

}  // namespace

const std::vector<Case>& cases() {
  static const std::vector<Case> all = make_cases();
  return all;
}

}  // namespace bench
