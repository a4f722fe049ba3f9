#!/usr/bin/python3
"""Writes the seed inputs of reportdata_load_fuzzer: a small returned data set
(school, one class of two students with personal and built remarks, remark texts,
code table) packed in the fuzzer's input format. Run from this folder."""
import struct

NAMES = ["ALDATZ.DAT", "KLAVERN.PNT", "KLALISTN.PNT", "DZSN.DAT", "DZSN.PNT", "BEMPERS.DAT", "Faecher.DAT",
         "Faecher.PNT", "FspSt.DAT", "FspSt.PNT", "FTexte.DAT", "FTexte.PNT", "ZForm.DAT", "ZForm.PNT",
         "Bemerk.DAT", "Bemerk.PNT", "BemerkSl.PNT", "Trenn.DAT", "Trenn.PNT", "SCHL.DAT", "SCHL.PNT"]


def text(s, n):
    b = s.encode("cp1252")[:n]
    return b + b" " * (n - len(b))


def two(v):
    return bytes([v % 256, v // 256])


def pnt(*entries):
    return b"".join(struct.pack("<h", e) for e in entries)


def student(nr, name, first, sex, refs_first, personal):
    r = bytearray(b" " * 653)
    r[1:5] = struct.pack("<i", nr)
    r[5:35] = text(name, 30)
    r[89:109] = text(first, 20)
    r[109:110] = sex.encode()
    r[110:111] = b"H"
    r[161:169] = text("5/A", 8)
    flags = bytearray(b" " * 219)
    flags[56] = ord("J" if personal else "N")
    flags[57] = len(refs_first) if personal else 0
    groups = b"".join(two(x) + b"<" for x in refs_first)
    flags[58:58 + len(groups)] = groups
    flags[218] = ord("N")
    r[220:439] = flags
    r[505:518] = bytes([1]) + two(4) + b"0" + b"\0\0" + b"0" * 1 + b"\0\0" + b"0" + b"\0\0" + b"0"
    return bytes(r)


def bempers_line(nr, line, s):
    return struct.pack("<ih", nr, line) + text(s, 74)


def bemerk(k1, k2, *variants):
    return b" " + text(k1, 6) + text(k2, 6) + b"".join(text(v, 160) for v in (list(variants) + [""] * 4)[:4])


files = {
    "ALDATZ.DAT": text("GY", 4) + b" " * 618,
    "KLAVERN.PNT": text("5/A", 8) + b"\x01A",
    "KLALISTN.PNT": text("5/A", 8) + b"A" + b" " * 107 + two(2) + b"\xff\x00" + two(2) + two(1) + b"\0" * 340,
    "DZSN.DAT": student(11, "Huber", "Hans", "M", [2, 3], True) + student(12, "Bauer", "Eva", "W", [1, 2], False),
    "DZSN.PNT": pnt(2, 1),
    "BEMPERS.DAT": struct.pack("<ih", 0, 0) + text((two(4) + two(0)).decode("latin-1"), 74)
    + bempers_line(11, 1, "Erste Zeile\r\n") + bempers_line(11, 2, "zweite") + bempers_line(11, 51, "dritte"),
    "Bemerk.DAT": bemerk("A", "1", "***** lernt gut.", "Sie lernt gut.", "er.", "sie.")
    + bemerk("B", "1", "+++++s Heft.", "", "", ""),
    "Bemerk.PNT": pnt(1, 2),
    "BemerkSl.PNT": pnt(1, 2),
    "SCHL.DAT": b" " + text("012", 3) + text("H", 20) + text("Herr", 30),
    "SCHL.PNT": pnt(1),
}


def pack(fs):
    out = b""
    for name, data in fs.items():
        out += bytes([NAMES.index(name)]) + struct.pack("<H", len(data)) + data
    return out


with open("reportdata_load_fuzzer/seed_full", "wb") as f:
    f.write(pack(files))
small = {k: files[k] for k in ("ALDATZ.DAT", "KLAVERN.PNT", "KLALISTN.PNT")}
with open("reportdata_load_fuzzer/seed_classes", "wb") as f:
    f.write(pack(small))
with open("reportdata_load_fuzzer/seed_empty", "wb") as f:
    f.write(b"")
