#!/usr/bin/env python3
"""Unpacks a WOFF 1.0 font into the plain TrueType/OpenType file it wraps."""
import struct
import sys
import zlib


def convert(source, target):
    data = open(source, "rb").read()
    signature, flavor, _length, num_tables = struct.unpack(">4sIIH", data[:14])
    if signature != b"wOFF":
        raise SystemExit(f"{source}: not a WOFF 1.0 file")
    entries = []
    for i in range(num_tables):
        tag, offset, comp_len, orig_len, checksum = struct.unpack(">4sIIII", data[44 + 20 * i:64 + 20 * i])
        raw = data[offset:offset + comp_len]
        table = zlib.decompress(raw) if comp_len < orig_len else raw
        entries.append((tag, checksum, table))
    entries.sort(key=lambda e: e[0])
    search = 1
    selector = 0
    while search * 2 <= num_tables:
        search *= 2
        selector += 1
    header = struct.pack(">IHHHH", flavor, num_tables, search * 16, selector, num_tables * 16 - search * 16)
    offset = 12 + 16 * num_tables
    directory, body = b"", b""
    for tag, checksum, table in entries:
        directory += struct.pack(">4sIII", tag, checksum, offset + len(body), len(table))
        body += table + b"\0" * ((4 - len(table) % 4) % 4)
    open(target, "wb").write(header + directory + body)


if __name__ == "__main__":
    convert(sys.argv[1], sys.argv[2])
