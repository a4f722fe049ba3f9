"""A seeded school data file for the differential test: four classes with the
fields, types, nullability and indexes of a school's grade book, written as a
mkdatafile description with TAB-separated rows and loaded into SQLite with the same
rows.

The values are chosen to meet the edges a query can trip over: nulls in every
nullable field, duplicates, 0 and negative numbers, numbers equal to other fields,
2-decimal numbers near whole numbers, the largest 32-bit integer, dates at month and
year ends, texts with apostrophes, umlauts and lower-case first letters, class names
that are also room names and subject codes that are also grade kinds, and remarks of
200 to 3,000 characters that share long prefixes and differ only after the 255th,
256th, 511th or 512th character (LONG_REMARK_CUTS), or only in their last one.
"""

import datetime
import os
import random
import sqlite3

import collation

# (name, type, width or decimals, nullable). Types: "text" (character N), "integer",
# "number" (number N: N decimals), "date", "boolean".
SCHEMA = {
    "KLASSEN": [
        ("KLASSE", "text", 4, False),
        ("LEHRER", "text", 30, False),
        ("RAUM", "text", 6, True),
        ("STUFE", "integer", 0, True),
    ],
    "FAECHER": [
        ("FACH", "text", 4, False),
        ("BEZEICHNUNG", "text", 30, False),
        ("HAUPTFACH", "boolean", 0, False),
        ("STUNDEN", "integer", 0, False),
    ],
    "SCHUELER": [
        ("SNR", "integer", 0, False),
        ("NAME", "text", 30, False),
        ("VORNAME", "text", 20, False),
        ("KLASSE", "text", 4, True),
        ("GEBDAT", "date", 0, True),
        ("GESCHLECHT", "text", 1, True),
        ("ORT", "text", 30, True),
        ("FAHRSCHUELER", "boolean", 0, False),
        ("BEMERKUNG", "text", 3000, True),
    ],
    "NOTEN": [
        ("NNR", "integer", 0, False),
        ("SNR", "integer", 0, False),
        ("FACH", "text", 4, False),
        ("NOTE", "integer", 0, False),
        ("PUNKTE", "number", 2, True),
        ("DATUM", "date", 0, False),
        ("ART", "text", 1, False),
    ],
}

# (index name, unique, fields)
INDEXES = {
    "KLASSEN": [("BYKLASSE", True, ["KLASSE"])],
    "FAECHER": [("BYFACH", True, ["FACH"])],
    "SCHUELER": [("BYSNR", True, ["SNR"]), ("BYNAME", False, ["NAME"]), ("BYKLASSE", False, ["KLASSE"])],
    "NOTEN": [("BYNNR", True, ["NNR"]), ("BYSNR", False, ["SNR"]), ("BYFACH", False, ["FACH"]),
              ("BYDATUM", False, ["DATUM"])],
}

CLASS_ORDER = ["KLASSEN", "FAECHER", "SCHUELER", "NOTEN"]

# name: (classes, pupils, grades)
SIZES = {
    "small": (10, 200, 1500),
    "large": (40, 2000, 30000),
    "huge": (60, 20000, 300000),  # ten times "large": a longer run by hand
}

# The long remarks: a few stems of 3,000 characters, each cut at one of these lengths
# (around the lengths a sort key or a literal might stop at) and sometimes given one
# more character, so that many remarks share their first hundreds of characters.
LONG_REMARK_STEMS = [
    "q" * 3000,
    ("Arbeitet im Unterricht gut mit, die Hausaufgaben sind vollständig. " * 50)[:3000],
    ("Zeugnisbemerkung: " + "Ä" * 300 + "ß" * 300 + "z" * 2382)[:3000],
]
LONG_REMARK_CUTS = [200, 254, 255, 256, 257, 300, 510, 511, 512, 513, 600, 1000, 2047, 2999, 3000]
LONG_REMARK_ENDS = ["", "", "a", "b", "B", "r", "ä"]

INT32_MAX = 2147483647

SURNAMES = [
    "Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz",
    "Hoffmann", "Schäfer", "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schröder", "Neumann",
    "Schwarz", "Zimmermann", "Braun", "Krüger", "Hofmann", "Hartmann", "Lange", "Schmitt",
    "Werner", "Krause", "Meier", "Lehmann", "Weiß", "Öztürk", "O'Neill", "de Vries",
    "van Dijk", "von Arx", "Ähnlich", "Übel", "Zander", "Abel", "Aal", "Groß", "Gross", "Mann",
    "Maier", "MAIER", "Brandt", "Nowak", "Ünal", "Çelik", "Åberg", "Ebert", "Dietrich", "Engel", "Gräf",
    "Strauß", "Straub", "Šimek", "Weiss",
]
FIRST_NAMES = [
    "Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta", "Hannah", "Ida", "Jonas", "Karl",
    "Lena", "Mia", "Noah", "Ole", "Paul", "Paula", "Quirin", "Rosa", "Sophie", "Tim", "Uwe",
    "Vera", "Willi", "Xaver", "Yusuf", "Zoë", "Ömer", "Élodie", "Ärzu", "lara", "jan", "Ali",
    "Ana", "Anne", "Q", "Q1", "5A", "Z", "ZZ",
]
TOWNS = [
    "München", "Köln", "Bad Tölz", "Aachen", "Zürich", "ulm", "Ulm", "Berlin", "Hamburg", "Öhringen",
    "Essen", "Bonn", "St. Gallen", "Saarbrücken", "Friedrichshafen",
]
TEACHERS = [
    "Müller", "Weiß", "Öztürk", "de Boer", "Schmidt", "Schmidt", "Krämer", "Albers", "Zeh",
    "O'Hara", "Lang", "Lange", "Ernst", "Ilg", "Vogel",
]
SUBJECTS = [
    # FACH, BEZEICHNUNG, HAUPTFACH, STUNDEN
    ("D", "Deutsch", True, 5), ("M", "Mathematik", True, 5), ("E", "Englisch", True, 4),
    ("F", "Französisch", True, 3), ("L", "Latein", False, 3), ("BIO", "Biologie", False, 2),
    ("CH", "Chemie", False, 2), ("PH", "Physik", False, 2), ("MU", "Musik", False, 1),
    ("KU", "Kunst", False, 1), ("SP", "Sport", False, 3), ("GE", "Geschichte", False, 2),
    ("EK", "Erdkunde", False, 2), ("REL", "Religion", False, 2), ("ETH", "Ethik", False, 0),
    ("INF", "Informatik", False, 2), ("S", "Spanisch", False, 0),
]
# Kinds of grades: S written, M oral, K class test, E extra; "M" and "E" are subjects too.
ARTS = ["S", "M", "K", "E"]


def _class_names(count):
    names = ["5A", "5B", "6A", "7C", "8A", "9B", "10A", "10B", "Q1", "Q2"]
    extra = []
    for stufe in range(5, 14):
        for letter in "ABCDEF":
            extra.append(f"{stufe}{letter}")
    extra += ["5a", "k1", "K1", "Ü1"]
    for n in extra:
        if len(names) >= count:
            break
        if n not in names:
            names.append(n)
    return names[:count]


def _stufe(name):
    digits = "".join(ch for ch in name if ch.isdigit())
    if name.startswith("Q"):
        return 11 + int(digits or "0")
    return int(digits) if digits else None


def _date(rng, first, last):
    span = (last - first).days
    return first + datetime.timedelta(days=rng.randint(0, span))


def generate(size="small", seed=1, nulls=True):
    """The rows of every class: {class: [tuple of Python values (None for null)]}.
    Without nulls every nullable field holds one of its column's other values (to
    look past the NULL rule at other causes)."""
    rows = _generate(size, seed)
    if not nulls:
        rng = random.Random(f"no-nulls-{seed}")
        for cls, cls_rows in rows.items():
            for i, _ in enumerate(SCHEMA[cls]):
                present = [r[i] for r in cls_rows if r[i] is not None]
                for n, r in enumerate(cls_rows):
                    if r[i] is None:
                        cls_rows[n] = r[:i] + (rng.choice(present),) + r[i + 1:]
    return rows


def _generate(size, seed):
    n_classes, n_pupils, n_grades = SIZES[size] if isinstance(size, str) else size
    rng = random.Random(f"school-{seed}-{n_classes}-{n_pupils}-{n_grades}")
    rows = {}

    class_names = _class_names(n_classes)
    klassen = []
    for i, name in enumerate(class_names):
        stufe = _stufe(name)
        if i == 3:
            stufe = None
        elif i == 5:
            stufe = 0
        elif i == n_classes - 1 and n_classes > 8:
            stufe = -1
        raum = rng.choice([f"R{100 + rng.randint(0, 30)}", f"R{100 + i}", f"R{100 + i}"])
        if i % 4 == 1:
            raum = class_names[(i + 3) % n_classes]  # a room named like a class
        if i % 5 == 2:
            raum = None
        klassen.append((name, rng.choice(TEACHERS), raum, stufe))
    rows["KLASSEN"] = klassen

    rows["FAECHER"] = [tuple(s) for s in SUBJECTS]

    # The remarks draw from a sequence of their own: the other fields' rows stay those
    # of the seed without them.
    remark_rng = random.Random(f"remarks-{seed}-{n_pupils}")
    remarks = []
    while len(remarks) < 48:
        stem = remark_rng.choice(LONG_REMARK_STEMS)
        text = stem[: remark_rng.choice(LONG_REMARK_CUTS)]
        text = (text + remark_rng.choice(LONG_REMARK_ENDS))[:3000]
        if text not in remarks:
            remarks.append(text)
    remarks += ["short", "Q", "q" * 199 + "a"]

    pupils = []
    snrs = []
    next_snr = 1
    for i in range(n_pupils):
        if i == 0:
            snr = 0
        elif i == 1:
            snr = -7
        elif i == n_pupils - 1:
            snr = INT32_MAX
        else:
            next_snr += rng.choice([1, 1, 1, 2, 5])
            snr = next_snr
        snrs.append(snr)
        klasse = rng.choice(class_names)
        roll = rng.random()
        if roll < 0.04:
            klasse = None
        elif roll < 0.06:
            klasse = "X9"  # a class that KLASSEN does not have
        gebdat = _date(rng, datetime.date(2005, 1, 1), datetime.date(2016, 12, 31))
        roll = rng.random()
        if roll < 0.05:
            gebdat = None
        elif roll < 0.08:
            gebdat = rng.choice([datetime.date(2000, 2, 29), datetime.date(1999, 12, 31),
                                 datetime.date(2006, 1, 1), datetime.date(2010, 6, 30)])
        geschlecht = rng.choice(["m", "w", "m", "w", "d", None])
        ort = rng.choice(TOWNS + [None, None])
        bemerkung = remark_rng.choice(remarks) if remark_rng.random() < 0.85 else None
        pupils.append((snr, rng.choice(SURNAMES), rng.choice(FIRST_NAMES), klasse, gebdat, geschlecht, ort,
                       rng.random() < 0.3, bemerkung))
    rows["SCHUELER"] = pupils

    grades = []
    fach_codes = [s[0] for s in SUBJECTS]
    dates = [_date(rng, datetime.date(2023, 9, 1), datetime.date(2025, 7, 31)) for _ in range(60)]
    dates += [datetime.date(2023, 12, 31), datetime.date(2024, 1, 1), datetime.date(2024, 2, 29)]
    active = snrs[: max(1, int(len(snrs) * 0.9))]  # some pupils have no grades
    for i in range(n_grades):
        nnr = i + 1
        if i == n_grades - 1:
            nnr = INT32_MAX
        elif i == n_grades - 2:
            nnr = 0
        elif i == n_grades - 3:
            nnr = -3
        snr = rng.choice(active)
        if rng.random() < 0.01:
            snr = 99999  # a grade of no pupil
        fach = rng.choice(fach_codes)
        if rng.random() < 0.005:
            fach = "XX"
        note = rng.choice([1, 2, 2, 3, 3, 3, 4, 4, 5, 6])
        roll = rng.random()
        if roll < 0.01:
            note = 0
        elif roll < 0.015:
            note = -1
        punkte = (6 - note) * 15 + rng.randint(0, 1500) / 100.0
        roll = rng.random()
        if roll < 0.08:
            punkte = None
        elif roll < 0.10:
            punkte = float(note)  # equal to the grade
        elif roll < 0.11:
            punkte = 0.0
        elif roll < 0.12:
            punkte = -rng.randint(1, 1250) / 100.0
        elif roll < 0.13:
            punkte = note + 0.5  # half-way between two grades
        elif roll < 0.135:
            punkte = float(nnr) - 0.47  # just below the grade's number
        elif roll < 0.14:
            punkte = float(nnr)
        grades.append((nnr, snr, fach, note, None if punkte is None else round(punkte, 2),
                       rng.choice(dates), rng.choice(ARTS)))
    rows["NOTEN"] = grades
    return rows


def _cell(value, ftype, decimals):
    if value is None:
        return ""
    if ftype == "boolean":
        return "true" if value else "false"
    if ftype == "number":
        return f"{value:.{decimals}f}"
    if ftype == "date":
        return value.isoformat()
    return str(value)


def write_datafile_source(rows, folder):
    """Writes school.txt (the mkdatafile description) and one TSV per class into
    folder; returns the description's path."""
    lines = ["# The differential test's school file (generated)."]
    for cls in CLASS_ORDER:
        lines.append(f"class {cls}")
        for name, ftype, width, nullable in SCHEMA[cls]:
            kind = {"text": f"character {width}", "integer": "integer", "number": f"number {width}",
                    "date": "date", "boolean": "boolean"}[ftype]
            lines.append(f"  field {name} {kind}" + ("" if nullable else " required"))
        for iname, unique, fields in INDEXES[cls]:
            lines.append(f"  index {iname}" + (" unique" if unique else "") + " " + " ".join(fields))
        lines.append(f"  rows {cls.lower()}.tsv")
    path = os.path.join(folder, "school.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    for cls in CLASS_ORDER:
        with open(os.path.join(folder, f"{cls.lower()}.tsv"), "w", encoding="utf-8") as f:
            f.write("# " + "\t".join(fd[0] for fd in SCHEMA[cls]) + "\n")
            for row in rows[cls]:
                f.write("\t".join(_cell(v, fd[1], fd[2]) for v, fd in zip(row, SCHEMA[cls])) + "\n")
    return path


def sqlite_database(rows, path=":memory:"):
    """The same rows in SQLite: texts as TEXT with the driver's national order as
    their collation, integers and booleans as INTEGER, numbers as REAL, dates as
    'yyyy-mm-dd' TEXT (which sorts like the dates)."""
    db = sqlite3.connect(path)
    collation.install(db)
    for cls in CLASS_ORDER:
        cols = []
        for name, ftype, width, nullable in SCHEMA[cls]:
            sqltype = {"text": "TEXT COLLATE VELUN", "integer": "INTEGER", "number": "REAL",
                       "date": "TEXT", "boolean": "INTEGER"}[ftype]
            cols.append(f"{name} {sqltype}" + ("" if nullable else " NOT NULL"))
        db.execute(f"CREATE TABLE {cls} ({', '.join(cols)})")
        for iname, unique, fields in INDEXES[cls]:
            db.execute(f"CREATE {'UNIQUE ' if unique else ''}INDEX {cls}_{iname} ON {cls} ({', '.join(fields)})")
        marks = ", ".join("?" for _ in SCHEMA[cls])
        db.executemany(f"INSERT INTO {cls} VALUES ({marks})",
                       [tuple(_sqlite_value(v, fd[1]) for v, fd in zip(row, SCHEMA[cls])) for row in rows[cls]])
    db.commit()
    return db


def _sqlite_value(value, ftype):
    if value is None:
        return None
    if ftype == "date":
        return value.isoformat()
    if ftype == "boolean":
        return 1 if value else 0
    return value
