// The host finds a device's operations by their slot in the virtual table, so
// the order of the virtual declarations is fixed. These tests read the slots
// the compiler assigned from the headers, then check the loaded plug-in's
// actual table against the host's.

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abi/vtable_slot.h"
#include "support/device_fixture.h"

namespace {

using PK36Base = UniDataDevice<PK36_Data_t, SPModbus, pk36::kDataId>;

// Slot is what vtable_slot reads from the member pointer, expected is the position written by
// hand, and name only labels a failure.
struct SlotRow {
  const char* name;
  long slot;
  long expected;
};

// Covers the headers alone: no device is made and no plug-in is needed. A virtual inserted before
// DataId, for example, would move DataId from 3 to 4 and shift the later slots with it, so new
// virtuals cannot go in the middle.
TEST(VtableOrderTest, DeclarationsKeepTheHostsSlotOrder) {
  using LoadString = int (VDeviceInterface::*)(const std::string&);
  using LoadBuffer = int (VDeviceInterface::*)(const unsigned char*, int);
  // LoadFromCache is overloaded, so its address is ambiguous until the cast to LoadString or
  // LoadBuffer picks one signature.
  const std::vector<SlotRow> rows = {
      {"Get_Value", vtable_slot(&VDeviceInterface::Get_Value), 0},
      {"LoadFromCache(string)",
       vtable_slot(static_cast<LoadString>(&VDeviceInterface::LoadFromCache)), 1},
      {"LoadFromCache(ptr,int)",
       vtable_slot(static_cast<LoadBuffer>(&VDeviceInterface::LoadFromCache)), 2},
      {"DataId", vtable_slot(&VDeviceInterface::DataId), 3},
      {"DeviceType", vtable_slot(&VDeviceInterface::DeviceType), 4},
      {"DeviceIoControl", vtable_slot(&VDeviceInterface::DeviceIoControl), 5},
      {"RoundDone", vtable_slot(&VDeviceInterface::RoundDone), 6},
      {"UseControllerDb", vtable_slot(&VDeviceInterface::UseControllerDb), 7},
      // slots 8 and 9: the complete and the deleting destructor
      {"Reset", vtable_slot(&KVXVDevice::Reset), 10},
      {"InitV", vtable_slot(&KVXVDevice::InitV), 11},
      {"Init", vtable_slot(&KVXVDevice::Init), 12},
      {"InitSetting", vtable_slot(&KVXVDevice::InitSetting), 13},
      {"IsSupportDevice", vtable_slot(&KVXVDevice::IsSupportDevice), 14},
      {"GetChildVDevice", vtable_slot(&KVXVDevice::GetChildVDevice), 15},
      {"GetAllChildVDevices", vtable_slot(&KVXVDevice::GetAllChildVDevices), 16},
      {"SendSP", vtable_slot(&KVXVDevice::SendSP), 17},
      {"SendDelayData", vtable_slot(&KVXVDevice::SendDelayData), 18},
      {"SendDoData", vtable_slot(&KVXVDevice::SendDoData), 19},
      {"ReadDi", vtable_slot(&KVXVDevice::ReadDi), 20},
      {"ReadAi", vtable_slot(&KVXVDevice::ReadAi), 21},
      {"Get_SP_Value", vtable_slot(&KVXVDevice::Get_SP_Value), 22},
      {"RefreshStatus", vtable_slot(&KVXSPDevice::RefreshStatus), 23},
      {"process", vtable_slot(&KVXSPDevice::process), 24},
      {"IsProcessing", vtable_slot(&KVXSPDevice::IsProcessing), 25},
      {"IsStalled", vtable_slot(&KVXSPDevice::IsStalled), 26},
      {"SendData", vtable_slot(&KVXSPDevice::SendData), 27},
      {"SendParityData", vtable_slot(&KVXSPDevice::SendParityData), 28},
      {"OpenPort", vtable_slot(&KVXSPDevice::OpenPort), 29},
      {"ClosePort", vtable_slot(&KVXSPDevice::ClosePort), 30},
      {"process_payload", vtable_slot(&SPModbus::process_payload), 31},
      {"on_error", vtable_slot(&SPModbus::on_error), 32},
      {"RunCheckThreshold", vtable_slot(&PK36Base::RunCheckThreshold), 33},
      // The overrides further down take the slots of what they override.
      {"PK36::Get_Value", vtable_slot(&PK36::Get_Value), 0},
      {"PK36::DeviceIoControl", vtable_slot(&PK36::DeviceIoControl), 5},
      {"PK36::InitSetting", vtable_slot(&PK36::InitSetting), 13},
      {"PK36::RefreshStatus", vtable_slot(&PK36::RefreshStatus), 23},
      {"PK36::process_payload", vtable_slot(&PK36::process_payload), 31},
      {"PK36::RunCheckThreshold", vtable_slot(&PK36::RunCheckThreshold), 33},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one run names every row that moved; the first name
  // reported is usually nearest the change.
  for (const SlotRow& row : rows) EXPECT_EQ(row.slot, row.expected) << row.name;
}

// --- The loaded device's own table ---------------------------------------

// A device made on the host's side, so its table holds the host's view of
// every operation the host itself implements.
class HostSideDevice : public SPModbus {
 public:
  using SPModbus::LoadFromCache;
  // These three overrides occupy slots 2, 6 and 31, which the comparison with the host's table
  // leaves out, so their bodies do not matter.
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {}
  int process_payload(tab_type, unsigned int) override { return 0; }
};

// Relies on the ABI keeping the table pointer in the first bytes of a polymorphic object and
// pointing it at slot 0. memcpy reads it without an aliasing cast. The result belongs to the
// class, not to the object.
const void* const* vtable_of(const void* object) {
  const void* const* table;
  std::memcpy(&table, object, sizeof(table));
  return table;
}

// dladdr returns 0 when no loaded module contains the address. That fails the test without
// stopping it, so callers go on with whatever info holds.
Dl_info where(const void* address) {
  Dl_info info = {};
  EXPECT_NE(dladdr(address, &info), 0) << address;
  return info;
}

// vtable_of is compiled into this test program, so the module that holds it is the host.
void* host_executable_base() { return where(reinterpret_cast<const void*>(&vtable_of)).dli_fbase; }

void* plugin_base() {
  // RTLD_NOLOAD returns a handle only if the plug-in is already in the process, so the fixture
  // must have loaded it first. It also takes a reference, which dlclose gives back below; the
  // fixture's own reference keeps the base address valid.
  void* handle = dlopen(PK36_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  void* entry = handle != nullptr ? dlsym(handle, "get_providers") : nullptr;
  void* base = entry != nullptr ? where(entry).dli_fbase : nullptr;
  if (handle != nullptr) dlclose(handle);
  return base;
}

using LoadedVtableTest = DeviceTest;

TEST_F(LoadedVtableTest, PluginSlotsHoldThePluginsCode) {
  const void* const* table = vtable_of(device.get());
  void* const base = plugin_base();
  ASSERT_NE(base, nullptr);
  // If both bases were the same, the slot checks could not tell the plug-in's code from the
  // host's.
  ASSERT_NE(base, host_executable_base());
  // Get_Value, LoadFromCache(ptr,int), DeviceIoControl, RoundDone, both
  // destructors, InitSetting, RefreshStatus, process_payload, RunCheckThreshold.
  for (int slot : {0, 2, 5, 6, 8, 9, 13, 23, 31, 33}) {
    // A slot holds a code address, and dladdr tells which module that address lies in.
    const Dl_info info = where(table[slot]);
    EXPECT_EQ(info.dli_fbase, base) << "slot " << slot;
    // A std::string cannot be built from a null pointer, hence the empty fallback.
    const std::string file = info.dli_fname != nullptr ? info.dli_fname : "";
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // compared.
    EXPECT_EQ(file.substr(file.find_last_of('/') + 1), "pk36.so") << "slot " << slot;
  }
}

TEST_F(LoadedVtableTest, HostSlotsHoldTheHostsCode) {
  const void* const* table = vtable_of(device.get());
  HostSideDevice reference;
  const void* const* host_table = vtable_of(&reference);
  void* const base = host_executable_base();
  for (int slot : {10, 11, 12, 14, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30}) {
    // Equal addresses show that both tables lead to one and the same function, not to a second
    // copy built into the plug-in; the base check then shows that this function lies in the host.
    EXPECT_EQ(table[slot], host_table[slot]) << "slot " << slot;
    EXPECT_EQ(where(table[slot]).dli_fbase, base) << "slot " << slot;
  }
}

}  // namespace
