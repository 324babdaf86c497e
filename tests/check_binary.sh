#!/usr/bin/env bash
# The shipped plug-in as the host's loader sees it:
#   - the file is pk36.so and its soname is pk36.so (no "lib" prefix);
#   - get_providers is the only symbol of ours in the dynamic symbol table;
#   - the host operations it calls stay undefined, to be resolved from the
#     host process at load time;
#   - none of the host's own implementation is linked in: of the host
#     classes, only the bodies that come with their declarations (the
#     interface defaults, the providers' constructors and destructors) may be
#     defined, and those only locally.
# Read with the toolchain's own readelf and nm, so a cross build checks the
# cross binary; the dynamic symbols from the dynamic segment, so that a file
# without section headers reads the same.
#   check_binary.sh LIBRARY READELF NM
set -uo pipefail
. "$(dirname "$0")/dynamic_symbols.sh"

usage="usage: check_binary.sh LIBRARY READELF NM"
lib=${1:?$usage}
readelf=${2:?$usage}
nm=${3:?$usage}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

[ -f "$lib" ] || { echo "FAIL: no file $lib"; exit 1; }

name=$(basename "$lib")
[ "$name" = "pk36.so" ] && pass "file name pk36.so" || fail "file name is '$name', not pk36.so"

dynamic=$("$readelf" -d -W "$lib") || { echo "FAIL: $readelf cannot read $lib"; exit 1; }
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "pk36.so" ] && pass "soname pk36.so" || fail "soname is '$soname', not pk36.so"

# Defined global, weak and unique dynamic symbols. Names with a leading
# underscore that are not mangled C++ (_init, _gp_disp, ...) belong to the
# toolchain, not to us.
symbols=$(dynamic_symbols "$readelf" "$lib")
exported=$(awk '$1 != "LOCAL" && $2 != "UND" { sub(/@.*/, "", $3); print $3 }' <<<"$symbols" |
  grep -Ev '^_([^Z]|$)' | sort -u)
if [ "$exported" = "get_providers" ]; then
  pass "get_providers is the only export"
else
  fail "exported symbols of our own: $(echo $exported)"
fi

# Host operations the plug-in calls, which the host process must provide.
imports=$(awk '$2 == "UND" { print $3 }' <<<"$symbols" | demangled)
required=(
  'get_ttime(boost::posix_time::ptime)'
  'KVXVDevice::SendSP(int, unsigned char const*, unsigned int, bool)'
  'KVXVDevice::DoBatchCheckThreshold('
  'KVXVDevice::SaveDeviceHistory(unsigned char const*, unsigned int)'
  'KVXVDevice::DeviceIoControl(int, void const*, int, void*, int, int&)'
  'KVXSPDevice::RefreshStatus()'
  'KVXSPDevice::Reset()'
  'KVXSPDevice::OpenPort()'
  'SPModbus::SPModbus()'
  'SPModbus::~SPModbus()'
  'SPModbus::InitSetting(Json::Value const&)'
  'SPModbus::modbus_read_registers(int, int)'
  'SPModbus::modbus_write_register(int, int)'
  'SPModbus::modbus_write_registers(int, int, unsigned short const*)'
  'typeinfo for SPModbus'
)
missing=0
for op in "${required[@]}"; do
  if ! grep -Fq -- "$op" <<<"$imports"; then
    fail "not an undefined import: $op"
    missing=1
  fi
done
[ "$missing" -eq 0 ] && pass "host operations are undefined imports (${#required[@]} checked)"

# Every symbol the library defines, from the full symbol table when it is
# there (a stripped library keeps only the dynamic one, checked above).
host_classes='VDeviceInterface|KVXVDevice|KVXSPDevice|SPModbus|KVXController|Provider|KVXSPDeviceProvider'
allowed='^(VDeviceInterface::(Get_Value|LoadFromCache\(std::|DataId|DeviceType|UseControllerDb|~VDeviceInterface)'
allowed+='|KVXVDevice::(GetChildVDevice|GetAllChildVDevices)\('
allowed+='|SPModbus::on_error\('
allowed+='|(KVXSPDevice)?Provider::~?(KVXSPDevice)?Provider\('
allowed+='|(vtable|typeinfo|typeinfo name) for (VDeviceInterface|Provider|KVXSPDeviceProvider)$)'
if all_defined=$("$nm" -C --defined-only "$lib" 2>/dev/null) && [ -n "$all_defined" ]; then
  host_defs=$(sed 's/^ *[0-9a-fA-F]* *[A-Za-z] //' <<<"$all_defined" |
    grep -E "^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?($host_classes)(::|$)|^get_ttime\(" |
    grep -Ev "$allowed" | sort -u)
  if [ -z "$host_defs" ]; then
    pass "no host implementation linked in"
  else
    fail "host members defined in $name:"
    sed 's/^/      /' <<<"$host_defs"
  fi
else
  echo "note: $name has no full symbol table; its definitions were checked through the dynamic table only"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: $lib"
