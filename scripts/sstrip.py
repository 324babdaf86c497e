#!/usr/bin/env python3
"""Strips an ELF file as OpenWrt's sstrip does: no section headers at all.

    sstrip.py INPUT OUTPUT

Clears e_shoff, e_shnum and e_shstrndx in the ELF header and cuts the file
after the end of its last loaded segment (section headers, the full symbol
table and other non-loaded sections lie there). What the loader reads, the
program headers and the segments, is left as it is.
"""
import struct
import sys

PT_LOAD = 1


def sstrip(data: bytes) -> bytes:
    if data[:4] != b"\x7fELF":
        raise ValueError("not an ELF file")
    wide = {1: False, 2: True}[data[4]]  # EI_CLASS: 32 or 64 bits
    order = {1: "<", 2: ">"}[data[5]]  # EI_DATA: byte order
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 32)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54)
        shoff_at, shnum_at = 40, 60
        segment = order + "IIQQQQ"  # p_type p_flags p_offset p_vaddr p_paddr p_filesz
        offset_index, filesz_index = 2, 5
    else:
        phoff, = struct.unpack_from(order + "I", data, 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 42)
        shoff_at, shnum_at = 32, 48
        segment = order + "IIIIII"  # p_type p_offset p_vaddr p_paddr p_filesz p_memsz
        offset_index, filesz_index = 1, 4

    end = phoff + phentsize * phnum
    for i in range(phnum):
        fields = struct.unpack_from(segment, data, phoff + i * phentsize)
        if fields[0] == PT_LOAD:
            end = max(end, fields[offset_index] + fields[filesz_index])

    out = bytearray(data[:end])
    struct.pack_into(order + ("Q" if wide else "I"), out, shoff_at, 0)  # e_shoff
    struct.pack_into(order + "HH", out, shnum_at, 0, 0)  # e_shnum, e_shstrndx
    return bytes(out)


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: sstrip.py INPUT OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        stripped = sstrip(data)
    except (ValueError, KeyError, struct.error) as e:
        print(f"sstrip.py: {sys.argv[1]}: {e or 'not a valid ELF file'}", file=sys.stderr)
        return 1
    with open(sys.argv[2], "wb") as f:
        f.write(stripped)
    return 0


if __name__ == "__main__":
    sys.exit(main())
