#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "probes/stdout_capture.h"
#include "simhost/built_plugin.h"
#include "simhost/device_host.h"
#include "simhost/transport.h"

// A line that answers with scripted replies, or with registers numbered
// from 1 when the script has run out, and writes every exchange down.
class ScriptedLine : public simhost::Transport {
 public:
  simhost::Reply exchange(int slave, const simhost::Request& request) override {
    slaves.push_back(slave);
    requests.push_back(request);
    if (!script.empty()) {
      simhost::Reply reply = script.front();
      script.pop_front();
      return reply;
    }
    std::vector<uint16_t> regs(static_cast<std::size_t>(request.count));
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(i + 1);
    return simhost::Reply::registers_read(regs);
  }
  std::string name() const override { return "scripted"; }

  std::deque<simhost::Reply> script;
  std::vector<simhost::Request> requests;
  std::vector<int> slaves;
};

// The built pk36.so at slave 7 of a scripted line, through the stand-in
// host's side of its exchanges, configured with empty settings.
class ScriptedHostTest : public ::testing::Test {
 protected:
  ScriptedHostTest() : host(simhost::built_plugin().create_device(), line, 7) {
    host.configure(std::nullopt, Json::Value(Json::objectValue));
  }

  StdoutCapture capture;  // the plug-in's diagnostic lines
  ScriptedLine line;
  simhost::DeviceHost host;
};
