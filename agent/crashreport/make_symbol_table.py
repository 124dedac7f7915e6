#!/usr/bin/python3
"""Writes the address table the crash report uses to name code on Windows (layout in SymbolTable.h).

Usage: make_symbol_table.py --nm NM --objdump OBJDUMP [--shipped STRIPPED] IMAGE OUTPUT
Procedures come from the image's symbols (nm -C), lines from its DWARF line table (objdump --dwarf=decodedline).
With --shipped the table is for the stripped copy of IMAGE that ships: its code lies where IMAGE's does, but strip
gives it another time stamp and size, and the table must name those to be taken.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

ROW = re.compile(r"^(\S(?:.*\S)?)\s+(\d+|-)\s+0x([0-9a-fA-F]+)(?:\s|$)")
CODE_TYPES = set("TtWw")


def pe_header(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    (stamp,) = struct.unpack_from("<I", data, pe + 8)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    image_base = struct.unpack_from("<Q" if magic == 0x20B else "<I", data, optional + 24)[0]
    (size_of_image,) = struct.unpack_from("<I", data, optional + 56)
    return stamp, size_of_image, image_base


def procedures(nm, image, image_base, size_of_image):
    out = subprocess.run([nm, "-C", "--defined-only", image], check=True, capture_output=True, text=True).stdout
    by_rva = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] not in CODE_TYPES or parts[2].startswith("."):
            continue
        rva = int(parts[0], 16) - image_base
        if 0 <= rva < size_of_image and (rva not in by_rva or parts[1] in "TW"):
            by_rva[rva] = parts[2]
    return sorted(by_rva.items())


def lines(objdump, image, image_base, size_of_image):
    out = subprocess.run([objdump, "--dwarf=decodedline", image], check=True, capture_output=True, text=True).stdout
    rows = {}
    for text in out.splitlines():
        m = ROW.match(text)
        if not m or m.group(1) == "File name":
            continue
        rva = int(m.group(3), 16) - image_base
        if not 0 <= rva < size_of_image:
            continue
        line = 0 if m.group(2) == "-" else int(m.group(2))
        # The last row at an address wins, except that an end of sequence never hides a real line.
        if line or rva not in rows:
            rows[rva] = (line, os.path.basename(m.group(1)))
    return sorted(rows.items())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--shipped")
    parser.add_argument("image")
    parser.add_argument("output")
    args = parser.parse_args()

    stamp, size_of_image, image_base = pe_header(args.image)
    named_stamp, named_size = stamp, size_of_image
    if args.shipped:
        named_stamp, named_size, shipped_base = pe_header(args.shipped)
        if shipped_base != image_base:
            sys.exit(f"{args.shipped}: not a copy of {args.image}")
    strings = bytearray()
    offsets = {}

    def text(value):
        if value not in offsets:
            offsets[value] = len(strings)
            strings.extend(value.encode("utf-8", "replace") + b"\0")
        return offsets[value]

    procs = [(rva, text(name)) for rva, name in procedures(args.nm, args.image, image_base, size_of_image)]
    files, file_index, line_rows = [], {}, []
    for rva, (line, name) in lines(args.objdump, args.image, image_base, size_of_image):
        if name not in file_index:
            file_index[name] = len(files)
            files.append(text(name))
        line_rows.append((rva, line, file_index[name]))

    blob = bytearray(b"KSYMTAB1")
    blob += struct.pack("<6I", named_stamp, named_size, len(procs), len(line_rows), len(files), len(strings))
    for rva, name in procs:
        blob += struct.pack("<2I", rva, name)
    for row in line_rows:
        blob += struct.pack("<3I", *row)
    for name in files:
        blob += struct.pack("<I", name)
    blob += strings
    with open(args.output + ".part", "wb") as f:
        f.write(blob)
    os.replace(args.output + ".part", args.output)


if __name__ == "__main__":
    main()
