"""The driver's text order and case rules, mirrored for SQLite.

The data file keeps text in the engine's own 8-bit character set, and the driver
orders texts by those bytes (in WHERE comparisons, with or without an index, in
ORDER BY, DISTINCT, GROUP BY and MIN/MAX alike): byte by byte, a text that is the
start of another before it, capitals before small letters ("Zander" < "de Vries").
Below 128 that is the ASCII order; above it the engine's set differs from cp1252 (the
clients' set), so that for instance "ä" < "ß" < "ö" there while cp1252 has
"ß" < "ä" < "ö". SQLite's own order is the UTF-8 byte order. The differential test
gives every text column of its SQLite copy the collation VELUN below, which orders by
the bytes in the engine's set, and writes COLLATE VELUN where a text comparison or
MIN/MAX has no column to take it from, so both sides order texts alike by design.
The order has no ties: texts are equal only when they are the same.

LIKE compares exact bytes on both sides (SQLite runs with case_sensitive_like on),
and upper() and lower() change case as the driver does, by the cp1252 case of a
letter ("ß" has no capital and stays).
"""

# The engine's set for the codes 128..255, as cp1252 codes (the driver's conversion
# table from its own set to Windows ANSI); below 128 both sets agree.
import functools

_NATIVE_TO_ANSI = bytes([
    0xc4, 0xc5, 0xc7, 0xc9, 0xd1, 0xd6, 0xdc, 0xe1, 0xe0, 0xe2, 0xe4, 0xe3, 0xe5, 0xe7, 0xe9, 0xe8,
    0xea, 0xeb, 0xed, 0xec, 0xee, 0xef, 0xf1, 0xf3, 0xf2, 0xf4, 0xf6, 0xf5, 0xfa, 0xf9, 0xfb, 0xfc,
    0x8a, 0xb0, 0xa2, 0xa3, 0xa7, 0xaf, 0xb6, 0xdf, 0xae, 0xa9, 0x81, 0xb4, 0xa8, 0x82, 0xc6, 0xd8,
    0x83, 0xb1, 0x84, 0x85, 0xa5, 0xb5, 0xf0, 0x86, 0x87, 0x88, 0x89, 0xaa, 0xba, 0x8b, 0xe6, 0xf8,
    0xbf, 0xa1, 0xac, 0x8c, 0x8d, 0x8e, 0x8f, 0xab, 0xbb, 0x90, 0xa0, 0xc0, 0xc3, 0xd5, 0x94, 0x95,
    0xad, 0x96, 0x97, 0x98, 0x91, 0x92, 0xf7, 0xa4, 0xff, 0x93, 0xa6, 0x80, 0xb2, 0xb3, 0xb7, 0xb8,
    0xb9, 0xbc, 0xbd, 0xbe, 0xc1, 0xc2, 0xc8, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd2, 0xd3,
    0xd4, 0xd9, 0xda, 0xdb, 0xdd, 0xde, 0xfd, 0xfe, 0xd7, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0x9a, 0x99,
])

ANSI_TO_NATIVE = list(range(256))
for _native, _ansi in enumerate(_NATIVE_TO_ANSI, start=128):
    ANSI_TO_NATIVE[_ansi] = _native
_ANSI_TO_NATIVE_TABLE = bytes(ANSI_TO_NATIVE)  # for bytes.translate: long texts at C speed


def to_ansi(text):
    return text.encode("cp1252", errors="replace")


def sort_key(text):
    """A key that orders texts as the driver does. The text of one NUL character
    stands for a null value below every text when the test mimics the driver's
    handling of nulls to name the cause of a difference."""
    if text == "\x00":
        return (0, b"")
    return (1, to_ansi(text).translate(_ANSI_TO_NATIVE_TABLE))


def compare(a, b):
    # SQLite calls this for every comparison of a text column, tens of millions of
    # times on the huge file: equal texts and two ASCII texts (where both sets agree
    # and the order is that of the code points) are answered without the keys.
    if a == b:
        return 0
    if a.isascii() and b.isascii() and a != "\x00" and b != "\x00":
        return -1 if a < b else 1
    ka, kb = sort_key(a), sort_key(b)
    return (ka > kb) - (ka < kb)


@functools.lru_cache(maxsize=4096)
def _change_case(text, upper):
    out = []
    for ch in text:
        changed = ch.upper() if upper else ch.lower()
        if len(changed) == 1:
            try:
                changed.encode("cp1252")
                out.append(changed)
                continue
            except UnicodeEncodeError:
                pass
        out.append(ch)
    return "".join(out)


def upper(text):
    return None if text is None else _change_case(str(text), True)


def lower(text):
    return None if text is None else _change_case(str(text), False)


def install(db):
    """Registers the collation VELUN and the case functions VUPPER and VLOWER, and
    makes LIKE compare exact bytes."""
    db.create_collation("VELUN", compare)
    db.create_function("VUPPER", 1, upper, deterministic=True)
    db.create_function("VLOWER", 1, lower, deterministic=True)
    db.execute("PRAGMA case_sensitive_like = ON")
