// The plug-in as the host first meets it: providers, the devices they make,
// a fresh device's state, and the default bodies of the host's interface.

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/control_codes.h"
#include "support/device_fixture.h"

namespace {

// Yields null when the provider is of another kind. The result shares ownership, so it adds to the
// use count for as long as it lives.
std::shared_ptr<KVXSPDeviceProvider> serial_provider(const std::shared_ptr<Provider>& p) {
  return std::dynamic_pointer_cast<KVXSPDeviceProvider>(p);
}

// The cast is unchecked, so it may be used only on devices made by this plug-in's provider.
PK36& as_pk36(KVXSPDevice& device) { return static_cast<PK36&>(device); }

// Returns a copy of the bytes, so a record taken before a call stays as it was when the device
// changes.
std::vector<unsigned char> record_of(const PK36& device) {
  const auto* p = reinterpret_cast<const unsigned char*>(&DeviceInternals::record(device));
  return std::vector<unsigned char>(p, p + sizeof(PK36_Data_t));
}

// Bytes run from 0xA0 to 0xE8 without wrapping. None is zero, so this record differs from a fresh
// one at every byte.
std::vector<unsigned char> pattern_record() {
  std::vector<unsigned char> bytes(sizeof(PK36_Data_t));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

// --- Providers and the devices they make ---------------------------------

TEST(ProviderTest, EachCallYieldsOneFreshProvider) {
  const auto first = built_plugin().get_providers();
  const auto second = built_plugin().get_providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Both vectors are still alive here, so different addresses mean different objects and not
  // memory that was used again.
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_NE(serial_provider(first[0]), nullptr);
  EXPECT_NE(serial_provider(second[0]), nullptr);
  // The library keeps no reference of its own.
  EXPECT_EQ(first[0].use_count(), 1);
}

TEST(ProviderTest, ReleasingOneProviderLeavesTheOtherUsable) {
  auto first = built_plugin().get_providers();
  const auto second = built_plugin().get_providers();
  // Drops the last reference to the first provider, so it is destroyed before the second one is
  // asked for a device.
  first.clear();

  const auto factory = serial_provider(second[0]);
  ASSERT_NE(factory, nullptr);
  // create() hands over a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<KVXSPDevice> device(factory->create());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->DeviceType(), "pk36");
}

TEST(ProviderTest, TwoDevicesOfOneProviderAreIndependent) {
  const auto providers = built_plugin().get_providers();
  const auto factory = serial_provider(providers[0]);
  std::unique_ptr<KVXSPDevice> a(factory->create());
  std::unique_ptr<KVXSPDevice> b(factory->create());
  ASSERT_NE(a.get(), b.get());

  StdoutCapture capture;
  const std::vector<unsigned char> cached = pattern_record();
  // The load succeeds although this test attaches no host. It gives device a a full record, a
  // ready flag and a time, which are then looked for in b.
  ASSERT_EQ(a->LoadFromCache(cached.data(), static_cast<int>(cached.size())), 1);
  a->data_id_ = 7;

  EXPECT_EQ(record_of(as_pk36(*b)), std::vector<unsigned char>(sizeof(PK36_Data_t), 0));
  EXPECT_FALSE(b->data_ready_);
  EXPECT_TRUE(b->last_update_.is_not_a_date_time());
  EXPECT_EQ(b->DataId(), 0u);
  EXPECT_NE(record_of(as_pk36(*a)), record_of(as_pk36(*b)));
}

TEST(ProviderTest, ADeviceOutlivesItsProvider) {
  std::unique_ptr<KVXSPDevice> device;
  {
    // The provider list lives only in this block, and the cast result dies at the end of its
    // statement. After the brace only the device is left.
    const auto providers = built_plugin().get_providers();
    device.reset(serial_provider(providers[0])->create());
  }
  RecordingHost host;
  simhost::attach(*device, &host);
  StdoutCapture capture;
  device->RoundDone();
  EXPECT_EQ(host.history.size(), 1u);
  // The device is declared before the host and would be destroyed after it at the end of the test.
  // Detaching first keeps it from holding a pointer to a host that no longer exists.
  simhost::attach(*device, nullptr);
  device.reset();  // through the virtual destructor, after the provider is gone
}

// --- A fresh device -------------------------------------------------------

TEST(FreshDeviceTest, ConstructorSetsTheDefaults) {
  // Capture starts before the provider is made, so output from either constructor would be caught
  // by the last check.
  StdoutCapture capture;
  const auto providers = built_plugin().get_providers();
  std::unique_ptr<KVXSPDevice> made(serial_provider(providers[0])->create());
  const PK36& device = as_pk36(*made);

  EXPECT_EQ(DeviceInternals::write_result(device), pk36::WRITE_PENDING);
  // A reply word is unsigned and lies between 0 and 65535, so -1 cannot match one.
  EXPECT_EQ(DeviceInternals::write_expect(device), -1);
  EXPECT_EQ(device.device_type_, "pk36");
  EXPECT_EQ(device.baud_rate_, 9600);
  EXPECT_TRUE(device.serial_flag_);
  EXPECT_EQ(DeviceInternals::mode(device), 1);
  EXPECT_EQ(record_of(device), std::vector<unsigned char>(sizeof(PK36_Data_t), 0));
  EXPECT_TRUE(DeviceInternals::snapshot(device).isNull());
  EXPECT_TRUE(DeviceInternals::snapshot_time(device).is_not_a_date_time());
  EXPECT_TRUE(DeviceInternals::alarm_ids(device).empty());
  EXPECT_TRUE(DeviceInternals::signal_names(device).empty());
  // Host members the device leaves alone keep the host's initial values.
  EXPECT_FALSE(device.data_ready_);
  EXPECT_FALSE(device.alarm_pending_);
  EXPECT_EQ(device.round_flag_, 0);
  EXPECT_EQ(device.data_id_, 0u);
  EXPECT_TRUE(device.last_update_.is_not_a_date_time());
  // Making a device is silent.
  EXPECT_EQ(capture.take(), "");
}

// --- Default bodies of the host's interface -------------------------------

using DefaultsTest = DeviceTest;

TEST_F(DefaultsTest, DataIdReportsTheHostMember) {
  EXPECT_EQ(device->DataId(), 0u);
  // The value is above 2147483647, the largest 32-bit int. Passed through an int it would come
  // back as -294967296.
  device->data_id_ = 4000000000u;  // unsigned 32-bit, not truncated to int
  EXPECT_EQ(device->DataId(), 4000000000u);
}

TEST_F(DefaultsTest, DeviceTypeIsAReferenceToTheMember) {
  EXPECT_EQ(device->DeviceType(), "pk36");
  // Comparing addresses rules out a reference to some other string that merely has the same text.
  EXPECT_EQ(&device->DeviceType(), &device->device_type_);
}

TEST_F(DefaultsTest, UseControllerDbReportsTheHostMember) {
  EXPECT_FALSE(device->UseControllerDb());
  device->use_controller_db_ = true;
  EXPECT_TRUE(device->UseControllerDb());
}

TEST_F(DefaultsTest, NoChildDevices) {
  for (unsigned int index : {0u, 1u, 5156u, UINT_MAX}) {
    EXPECT_EQ(device->GetChildVDevice(index), nullptr) << "index " << index;
  }
  EXPECT_TRUE(device->GetAllChildVDevices().empty());
}

// The base body ignores the device's state: even with a fresh record it
// reports "not ready", unlike the meter's own override.
TEST_F(DefaultsTest, BaseGetValueAlwaysThrowsNotReady) {
  // Completes a round without any polling, so that the flag and the record are fresh when the base
  // body is called.
  device->RoundDone();
  ASSERT_TRUE(device->data_ready_);
  for (const char* name : {"", "A相电压", "unknown"}) {
    try {
      // The qualified name bypasses virtual dispatch; a plain call would reach the meter's
      // override.
      device->VDeviceInterface::Get_Value(0, name);
      // This failure is not fatal, so the remaining names are still tried. An exception of another
      // type leaves the try block and fails the test.
      ADD_FAILURE() << "no exception for \"" << name << "\"";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "数据未就绪");
    }
  }
}

TEST_F(DefaultsTest, OnErrorPrintsOneLinePerCallAndChangesNothing) {
  // A completed round gives the device a set time and a ready flag. On a fresh device, a reset of
  // either to its default would go unseen.
  pk36().RoundDone();
  host.take_events();
  const std::vector<unsigned char> before = record_bytes();
  const auto stamp = device->last_update_;

  for (int call = 0; call < 3; ++call) EXPECT_EQ(device->on_error(), 0);

  const std::vector<std::string> expected(3, "out: SPModbus get error");
  EXPECT_EQ(host.take_events(), expected);
  EXPECT_EQ(record_bytes(), before);
  EXPECT_EQ(device->last_update_, stamp);
  EXPECT_TRUE(device->data_ready_);
  EXPECT_EQ(DeviceInternals::write_result(pk36()), pk36::WRITE_PENDING);
  // RoundDone was called directly and no block was requested, so the code is still the initial 0.
  EXPECT_EQ(device->request_, 0);
}

}  // namespace
