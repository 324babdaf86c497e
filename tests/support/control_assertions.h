#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/control_codes.h"
#include "pk36/pk36.h"
#include "testing/device_internals.h"

// Assertions on what a control command leaves behind.
//
//   EXPECT_EXCHANGE_STARTED(device, code): the command started an exchange:
//     request_ holds the code and the write outcome is pending again.
//   EXPECT_NOTHING_WRITTEN(out, written): the reply buffer holds kUntouched
//     in every byte and `written` still holds kNotWritten.

// What a reply buffer and `written` hold before a call.
constexpr unsigned char kUntouched = 0xAA;
constexpr int kNotWritten = -7;

inline ::testing::AssertionResult ExchangeStartedUnder(const char* device_text,
                                                       const char* code_text, const PK36& device,
                                                       int code) {
  const int32_t result = DeviceInternals::write_result(device);
  if (device.request_ == code && result == pk36::WRITE_PENDING) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << device_text << " started no exchange under " << code_text << " (" << code
         << "): request_ is " << device.request_ << ", write_result_ " << result;
}

inline ::testing::AssertionResult NothingWritten(const char* out_text, const char* written_text,
                                                 const std::vector<unsigned char>& out,
                                                 int written) {
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  bool touched = written != kNotWritten;
  if (touched) failure << written_text << " is " << written << "; ";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == kUntouched) continue;
    failure << out_text << "[" << i << "] is " << static_cast<int>(out[i]) << "; ";
    touched = true;
  }
  if (!touched) return ::testing::AssertionSuccess();
  return failure << "expected nothing written";
}

#define EXPECT_EXCHANGE_STARTED(device, code) \
  EXPECT_PRED_FORMAT2(ExchangeStartedUnder, device, code)
#define EXPECT_NOTHING_WRITTEN(out, written) EXPECT_PRED_FORMAT2(NothingWritten, out, written)
