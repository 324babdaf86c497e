# Sourced by the binary checks. The dynamic symbol table read from the
# dynamic segment (readelf -D), as the loader finds it, so that a library
# without section headers (stripped the way OpenWrt's sstrip strips) reads
# the same as one with them; nm -D sees no symbols in such a file.

# dynamic_symbols READELF FILE: one line per symbol, "BIND NDX NAME", NDX
# UND for an import, NAME with its version as NAME@VERSION (a default
# version's @@ written @). Columns of readelf -s:
# Num Value Size Type Bind Vis Ndx Name.
dynamic_symbols() {
  "$1" -D -s -W "$2" | awk 'NF >= 8 && $1 ~ /^[0-9]+:$/ { name = $8; sub(/@@/, "@", name); print $5, $7, name }'
}

# demangled: names (NAME or NAME@VERSION, one a line) demangled, versions dropped.
demangled() {
  sed 's/@.*//' | c++filt
}
