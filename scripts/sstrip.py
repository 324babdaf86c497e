#!/usr/bin/env python3
"""Strips an ELF file as OpenWrt's sstrip does: no section headers at all.

    sstrip.py [-z] INPUT OUTPUT

Clears e_shoff, e_shnum and e_shstrndx in the ELF header and cuts the file
after the end of the last part a program header names (section headers, the
full symbol table and other non-loaded sections lie there). What the loader
reads, the program headers and the segments, is left as it is.

-z, as OpenWrt's SDK runs sstrip on musl targets, also cuts the zero bytes
at the end of what is left, and shortens the file size of each segment that
reached into them: the loader fills a segment's memory beyond its file size
with zeros, so the same bytes are loaded.
"""
import struct
import sys

PT_NULL = 0


def sstrip(data: bytes, zeros: bool = False) -> bytes:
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
        offset_at, filesz_at, word = 8, 32, "Q"
    else:
        phoff, = struct.unpack_from(order + "I", data, 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 42)
        shoff_at, shnum_at = 32, 48
        segment = order + "IIIIII"  # p_type p_offset p_vaddr p_paddr p_filesz p_memsz
        offset_index, filesz_index = 1, 4
        offset_at, filesz_at, word = 4, 16, "I"

    headers = phoff + phentsize * phnum
    end = max(headers, 64 if wide else 52)
    segments = [struct.unpack_from(segment, data, phoff + i * phentsize) for i in range(phnum)]
    for fields in segments:
        if fields[0] != PT_NULL:
            end = max(end, fields[offset_index] + fields[filesz_index])
    if end > len(data):
        raise ValueError("a segment reaches past the end of the file")

    out = bytearray(data[:end])
    if zeros:
        end = len(out.rstrip(b"\0"))
        if end < headers:
            raise ValueError("the headers end in zero bytes")
        del out[end:]
        for i, fields in enumerate(segments):
            at = phoff + i * phentsize
            offset, filesz = fields[offset_index], fields[filesz_index]
            if offset >= end:
                struct.pack_into(order + word, out, at + offset_at, end)
                struct.pack_into(order + word, out, at + filesz_at, 0)
            elif offset + filesz > end:
                struct.pack_into(order + word, out, at + filesz_at, end - offset)
    struct.pack_into(order + word, out, shoff_at, 0)  # e_shoff
    struct.pack_into(order + "HH", out, shnum_at, 0, 0)  # e_shnum, e_shstrndx
    return bytes(out)


def main() -> int:
    args = sys.argv[1:]
    zeros = args[:1] == ["-z"]
    if zeros:
        args = args[1:]
    if len(args) != 2:
        print("usage: sstrip.py [-z] INPUT OUTPUT", file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        stripped = sstrip(data, zeros)
    except (ValueError, KeyError, struct.error) as e:
        print(f"sstrip.py: {args[0]}: {e or 'not a valid ELF file'}", file=sys.stderr)
        return 1
    with open(args[1], "wb") as f:
        f.write(stripped)
    return 0


if __name__ == "__main__":
    sys.exit(main())
