/*
 * Runs RoundDone on a device wired to a recording host and checks which host calls it makes, in
 * what order, and what it leaves behind. The first tests read the host's event log and stored
 * records once the round is over. The later ones attach a host that copies the device's state on
 * entry to its calls, which shows what was already set at that point. A round stamps and sends the
 * record, resets, prints the rule value count, runs the batch check and then saves the history.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "support/bytes.h"
#include "support/device_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;

// The calendar time is the tail of the record: in the 73-byte record that the events show, bytes
// 66 to 72.
Bytes time_bytes(const Bytes& record) { return slice(record, 66, record.size()); }

const std::vector<std::string> kOneRound = {
    "SendSP(5156,73,false)", "Reset", "out: rvSize is 0", "DoBatchCheckThreshold(0)",
    "SaveDeviceHistory(73)",
};

using RoundDoneTest = DeviceTest;

TEST_F(RoundDoneTest, OneRoundCallsTheHostInOrder) {
  // The two blocks adjoin: 23 registers from 70 end just before 93, where the block of 8 starts.
  poll_round(counting(1, 23), counting(101, 8));
  const std::vector<std::string> expected = {
      "RefreshStatus",
      "read(70,23)",
      "read(93,8)",
      "SendSP(5156,73,false)",
      "Reset",
      "out: rvSize is 0",
      "DoBatchCheckThreshold(0)",
      "SaveDeviceHistory(73)",
  };
  EXPECT_EQ(host.take_events(), expected);
}

TEST_F(RoundDoneTest, EveryRoundRepeatsTheSameSequence) {
  for (int round = 0; round < 3; ++round) {
    device->RoundDone();
    EXPECT_EQ(host.take_events(), kOneRound) << "round " << round;
  }
}

TEST_F(RoundDoneTest, HostReceivesTheDevicesRecordTwice) {
  poll_round(counting(1, 23), counting(101, 8));
  ASSERT_EQ(host.sent_records.size(), 1u);
  ASSERT_EQ(host.history.size(), 1u);
  EXPECT_EQ(host.sent_records[0], record_bytes());
  EXPECT_EQ(host.history[0], record_bytes());
}

TEST_F(RoundDoneTest, TimeBytesAndStampAgreeWithTheClock) {
  // The clock counts whole seconds, so all three times may be equal; the comparisons below
  // therefore allow equality.
  const ptime before = second_clock::local_time();
  device->RoundDone();
  const ptime after = second_clock::local_time();

  const ptime stamp = device->last_update_;
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(time_bytes(record_bytes()), calendar_bytes(get_ttime(stamp)));
}

TEST_F(RoundDoneTest, TwoRoundsInOneSecondLeaveTheSameTime) {
  // Retry until both rounds fall inside one wall-clock second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const ptime before = second_clock::local_time();
    device->RoundDone();
    const ptime first_stamp = device->last_update_;
    const std::vector<unsigned char> first = record_bytes();
    device->RoundDone();
    const ptime after = second_clock::local_time();
    // Equal readings on both sides put the two rounds in the same second. Otherwise their stamps
    // may rightly differ and the attempt proves nothing.
    if (before != after) continue;

    EXPECT_EQ(device->last_update_, first_stamp);
    EXPECT_EQ(record_bytes(), first);
    // Earlier attempts leave their records in the list too, so only the last two belong to this
    // one.
    EXPECT_EQ(host.sent_records.back(), host.sent_records[host.sent_records.size() - 2]);
    return;
  }
  FAIL() << "the clock moved on during every attempt";
}

// A host's batch check that flags the round or not, as the test chooses.
TEST_F(RoundDoneTest, BatchResultIsFoldedIntoAlarmPending) {
  host.batch_result = true;
  device->RoundDone();
  EXPECT_TRUE(device->alarm_pending_);

  // The flag is still true from the first round, so this half would fail if a round merely OR-ed
  // the new result into the old value.
  host.batch_result = false;
  device->RoundDone();
  EXPECT_FALSE(device->alarm_pending_);

  // Each round starts from false before the check, whatever the last one left.
  EXPECT_EQ(host.alarm_pending_at_batch, (std::vector<bool>{false, false}));
}

TEST_F(RoundDoneTest, AlreadyReadyStaysReady) {
  device->data_ready_ = true;
  device->RoundDone();
  EXPECT_TRUE(device->data_ready_);
}

// Rule values left for the round are counted, passed on and consumed.
TEST_F(RoundDoneTest, RuleValuesAreCountedPassedAndCleared) {
  device->rule_values_.resize(2);
  device->RoundDone();
  const std::vector<std::string> expected = {
      "SendSP(5156,73,false)", "Reset", "out: rvSize is 2", "DoBatchCheckThreshold(2)",
      "SaveDeviceHistory(73)",
  };
  EXPECT_EQ(host.take_events(), expected);
  EXPECT_TRUE(device->rule_values_.empty());

  device->RoundDone();
  EXPECT_EQ(host.batch_sizes, (std::vector<std::size_t>{2, 0}));
}

// --- What the host sees at each step --------------------------------------

struct DeviceState {
  bool data_ready;
  bool alarm_pending;
  uint16_t round_flag;
  ptime last_update;
  std::vector<unsigned char> record;
};

// Records the device's state whenever the round calls into the host.
class ProbingHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;

  std::vector<DeviceState> at_send, at_reset, at_batch, at_history;
  bool batch_throws = false;

  int send_sp(KVXVDevice& d, int id, const unsigned char* data, unsigned int len,
              bool flag) override {
    at_send.push_back(state(d));
    return RecordingHost::send_sp(d, id, data, len, flag);
  }
  void reset(KVXSPDevice& d) override {
    at_reset.push_back(state(d));
    RecordingHost::reset(d);
  }
  bool batch_check(KVXVDevice& d, const std::vector<rule_value>& values) override {
    at_batch.push_back(state(d));
    // The base call comes first so that the event is logged even when this check then throws;
    // FailingBatchCheckEndsTheRound expects to find it.
    const bool flagged = RecordingHost::batch_check(d, values);
    if (batch_throws) throw std::runtime_error("alarm engine failed");
    return flagged;
  }
  int save_history(KVXVDevice& d, const unsigned char* data, unsigned int len) override {
    at_history.push_back(state(d));
    return RecordingHost::save_history(d, data, len);
  }

 private:
  static DeviceState state(KVXVDevice& d) {
    // The cast is unchecked, so this host must only be attached to a PK36.
    const PK36& device = static_cast<PK36&>(d);
    const auto* p = reinterpret_cast<const unsigned char*>(&DeviceInternals::record(device));
    return {device.data_ready_, device.alarm_pending_, device.round_flag_, device.last_update_,
            std::vector<unsigned char>(p, p + sizeof(PK36_Data_t))};
  }
};

class RoundStateTest : public DeviceTest {
 protected:
  RoundStateTest() { simhost::attach(*device, &probe); }
  // Puts the fixture's host back while probe still exists: members are destroyed after this body,
  // and the device belongs to the base fixture, which goes later still.
  ~RoundStateTest() override { simhost::attach(*device, &host); }

  ProbingHost probe{&capture};
};

TEST_F(RoundStateTest, SendSpSeesAReadyStampedRecord) {
  // Starting from false proves that the true seen during the send was set by this round.
  ASSERT_FALSE(device->data_ready_);
  device->RoundDone();
  ASSERT_EQ(probe.at_send.size(), 1u);
  const DeviceState& seen = probe.at_send[0];
  EXPECT_TRUE(seen.data_ready);
  EXPECT_FALSE(seen.last_update.is_not_a_date_time());
  EXPECT_EQ(time_bytes(seen.record), calendar_bytes(get_ttime(seen.last_update)));
  EXPECT_EQ(probe.sent_records[0], seen.record);
}

TEST_F(RoundStateTest, BatchCheckSeesTheRoundFlagAndAClearedAlarm) {
  device->alarm_pending_ = true;  // left by an earlier round
  device->round_flag_ = 0;        // cleared by the host
  device->RoundDone();
  ASSERT_EQ(probe.at_batch.size(), 1u);
  EXPECT_EQ(probe.at_batch[0].round_flag, 1);
  EXPECT_FALSE(probe.at_batch[0].alarm_pending);
  EXPECT_EQ(device->round_flag_, 1);
}

TEST_F(RoundStateTest, HistorySeesTheFoldedAlarm) {
  probe.batch_result = true;
  device->RoundDone();
  ASSERT_EQ(probe.at_history.size(), 1u);
  // The check's result has to be stored before the history is saved, not at the end of the round.
  EXPECT_TRUE(probe.at_history[0].alarm_pending);
  EXPECT_EQ(probe.history[0], probe.at_history[0].record);
}

// Nothing is caught: a failing host call ends the round where it stands.
TEST_F(RoundStateTest, FailingBatchCheckEndsTheRound) {
  probe.batch_throws = true;
  device->rule_values_.resize(1);
  EXPECT_THROW(device->RoundDone(), std::runtime_error);
  const std::vector<std::string> expected = {
      "SendSP(5156,73,false)",
      "Reset",
      "out: rvSize is 1",
      "DoBatchCheckThreshold(1)",
  };
  EXPECT_EQ(probe.take_events(), expected);
  // The value is still there because the list is cleared only after the check returns. The flags
  // set earlier in the round are not rolled back either.
  EXPECT_EQ(device->rule_values_.size(), 1u);
  EXPECT_TRUE(device->data_ready_);
  EXPECT_EQ(device->round_flag_, 1);
}

}  // namespace
