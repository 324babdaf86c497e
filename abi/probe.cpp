// Prints what pk36.so assumes about its host's declarations, as the compiler
// sees them: built from the same host headers with the same compiler and
// flags as the library, it lays out the host classes exactly as the library
// does. abi/report.sh adds what only the built library can tell (imported
// host operations, needed sonames).
//
// Nothing here is called or constructed: member pointers, sizes and offsets
// are all the compiler's, so the probe links without the host.

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <json/version.h>
#include <boost/version.hpp>

#include "abi/vtable_slot.h"
#include "host/provider.h"
#include "host/sp_modbus.h"
#include "host/ttime.h"
#include "pk36/pk36.h"
#include "plugin/pk36_provider.h"

namespace {

using PK36Base = UniDataDevice<PK36_Data_t, SPModbus, pk36::kDataId>;

// A type's name as the compiler spells it, taken from this function's own
// signature ("... [with T = NAME; ...]" from GCC, "... [T = NAME]" from clang).
template <typename T>
std::string type_name() {
  const std::string_view s = __PRETTY_FUNCTION__;
  const std::size_t from = s.find("T = ") + 4;
  std::size_t to = s.find("; ", from);
  if (to == std::string_view::npos) to = s.rfind(']');
  return std::string(s.substr(from, to - from));
}

// The class a member is declared in, as name lookup from the probed class
// finds it: for a virtual operation, the class whose version a PK36 uses.
template <typename Member, typename Class>
std::string owner(Member Class::*) {
  return type_name<Class>();
}

struct SlotRow {
  long slot;
  std::string name;
  std::string signature;
  std::string owner;
};

template <typename Member, typename Class>
SlotRow slot_row(const char* name, Member Class::*pmf) {
  return {vtable_slot(pmf), name, type_name<Member>(), owner(pmf)};
}

void print_slots(const char* title, std::vector<SlotRow> rows) {
  std::printf("\n[%s] slot, operation, type, class whose version is used\n", title);
  std::set<long> taken;
  long last = -1;
  for (const SlotRow& r : rows) {
    taken.insert(r.slot);
    if (r.slot > last) last = r.slot;
  }
  std::vector<SlotRow> sorted;
  for (long s = -1; s <= last; ++s) {
    for (const SlotRow& r : rows) {
      if (r.slot == s) sorted.push_back(r);
    }
  }
  for (const SlotRow& r : sorted) {
    if (r.slot < 0) {
      std::printf("not virtual  %s  %s  %s\n", r.name.c_str(), r.signature.c_str(),
                  r.owner.c_str());
    } else {
      std::printf("%ld  %s  %s  %s\n", r.slot, r.name.c_str(), r.signature.c_str(),
                  r.owner.c_str());
    }
  }
  std::printf("slots no named operation holds (a virtual destructor takes two):");
  for (long s = 0; s <= last; ++s) {
    if (taken.count(s) == 0) std::printf(" %ld", s);
  }
  std::printf("\n");
}

// A type's size and alignment, under its own name or a name given to it.
template <typename T>
void print_size(const char* alias = nullptr) {
  const std::string name = type_name<T>();
  if (alias != nullptr && name != alias) {
    std::printf("%s = %s  size %zu  align %zu\n", alias, name.c_str(), sizeof(T), alignof(T));
  } else {
    std::printf("%s  size %zu  align %zu\n", name.c_str(), sizeof(T), alignof(T));
  }
}

}  // namespace

// Each host member through the most derived host class, so that its owner is
// the class that declares it. offsetof on these non-standard-layout classes
// is what the compiler uses for member access too.
#define PK36_MEMBER(m)                                                               \
  std::printf("%s::%s  offset %zu  size %zu  %s\n", owner(&SPModbus::m).c_str(), #m, \
              offsetof(SPModbus, m), sizeof(SPModbus::m),                            \
              type_name<decltype(SPModbus::m)>().c_str())

#define PK36_SLOT(name) slot_row(#name, &PK36::name)

int main() {
  std::printf("# What pk36.so assumes about its host\n");
  std::printf("machine  %s\n", PK36_ABI_MACHINE);
#if defined(__clang__)
  std::printf("compiler  clang %d.%d\n", __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
  std::printf("compiler  GCC %d.%d.%d\n", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif
  std::printf("pointer  %zu bytes, %s-endian\n", sizeof(void*),
              __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "little" : "big");
#if defined(__mips__)
#if defined(__mips_soft_float)
  std::printf("floating point  soft\n");
#else
  std::printf("floating point  hard\n");
#endif
#endif
#if defined(__GLIBC__)
  std::printf("C library  glibc %d.%d\n", __GLIBC__, __GLIBC_MINOR__);
#else
  std::printf("C library  not glibc\n");
#endif
#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
  std::printf("C++ library  libstdc++, string ABI cxx11 (std::__cxx11::basic_string)\n");
#elif defined(__GLIBCXX__)
  std::printf("C++ library  libstdc++, string ABI old (copy-on-write std::basic_string)\n");
#else
  std::printf("C++ library  not libstdc++\n");
#endif
  std::printf("jsoncpp  %s\n", JSONCPP_VERSION_STRING);
  std::printf("Boost  %d.%d.%d\n", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000,
              BOOST_VERSION % 100);

  std::printf("\n[types]\n");
  print_size<ttime>();
  print_size<rule_value>();
  print_size<SPModbus::tab_type>("SPModbus::tab_type");
  print_size<EnumParity>();
  print_size<std::string>("std::string");
  print_size<boost::posix_time::ptime>();

  std::printf("\n[classes]\n");
  print_size<VDeviceInterface>();
  print_size<KVXVDevice>();
  print_size<KVXSPDevice>();
  print_size<SPModbus>();
  print_size<PK36Base>();
  print_size<PK36>();
  print_size<Provider>();
  print_size<KVXSPDeviceProvider>();
  print_size<PK36Provider>();

  std::printf("\n[host members the library touches] class::member, offset in the device\n");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  PK36_MEMBER(data_id_);
  PK36_MEMBER(device_type_);
  PK36_MEMBER(use_controller_db_);
  PK36_MEMBER(data_ready_);
  PK36_MEMBER(alarm_pending_);
  PK36_MEMBER(round_flag_);
  PK36_MEMBER(last_update_);
  PK36_MEMBER(rule_values_);
  PK36_MEMBER(threshold_levels_);
  PK36_MEMBER(threshold_values_);
  PK36_MEMBER(serial_flag_);
  PK36_MEMBER(baud_rate_);
  PK36_MEMBER(request_);
  PK36_MEMBER(rx_regs_);
#pragma GCC diagnostic pop

  // Every operation of the device's table: pk36.so builds that table, so
  // each slot is an assumption, whether the library overrides it, calls it
  // or only passes the host's version through. The host operations called
  // by name are in the imports, with their parameter types.
  print_slots("device slots",
              {
                  PK36_SLOT(Get_Value),
                  slot_row<int(const std::string&)>("LoadFromCache", &PK36::LoadFromCache),
                  slot_row<int(const unsigned char*, int)>("LoadFromCache", &PK36::LoadFromCache),
                  PK36_SLOT(DataId),
                  PK36_SLOT(DeviceType),
                  PK36_SLOT(DeviceIoControl),
                  PK36_SLOT(RoundDone),
                  PK36_SLOT(UseControllerDb),
                  PK36_SLOT(Reset),
                  PK36_SLOT(InitV),
                  PK36_SLOT(Init),
                  PK36_SLOT(InitSetting),
                  PK36_SLOT(IsSupportDevice),
                  PK36_SLOT(GetChildVDevice),
                  PK36_SLOT(GetAllChildVDevices),
                  PK36_SLOT(SendSP),
                  PK36_SLOT(SendDelayData),
                  PK36_SLOT(SendDoData),
                  PK36_SLOT(ReadDi),
                  PK36_SLOT(ReadAi),
                  PK36_SLOT(Get_SP_Value),
                  PK36_SLOT(RefreshStatus),
                  PK36_SLOT(process),
                  PK36_SLOT(IsProcessing),
                  PK36_SLOT(IsStalled),
                  PK36_SLOT(SendData),
                  PK36_SLOT(SendParityData),
                  PK36_SLOT(OpenPort),
                  PK36_SLOT(ClosePort),
                  PK36_SLOT(process_payload),
                  PK36_SLOT(on_error),
                  PK36_SLOT(RunCheckThreshold),
              });
  print_slots("provider slots", {slot_row("create", &PK36Provider::create)});
  return 0;
}
