"""Random SELECT statements of the driver's dialect, written for the driver and for
SQLite, and the smaller statements a difference is reduced through.

A statement is a small tree (Query with expressions and conditions) that renders in
two forms: the driver's text (`{oj ...}`, `{d '...'}`, `?` markers) and SQLite's
(JOIN ... ON, plain date texts, COLLATE VELUN on text comparisons and orderings,
exact division, VUPPER/VLOWER). Both renderings walk the tree in the same order, so
the parameter values come out in the same order for both.

Only what the driver's README documents is generated: one to three classes joined in
WHERE or by `{oj}` (INNER, LEFT, RIGHT), AND/OR/NOT, comparisons of columns with
literals, markers, columns and expressions, BETWEEN, IN, LIKE, IS [NOT] NULL, GROUP BY
with aggregates and HAVING, DISTINCT and ORDER BY. A few statements are of shapes the
README documents as refused; they carry the error the README names (`refusal`).
"""

import dataclasses
import datetime
import random
from typing import Optional

import schooldata

INT32_MAX = 2147483647

# ---------------------------------------------------------------------------------
# Expressions


@dataclasses.dataclass(frozen=True)
class Col:
    ref: str  # alias, or class name when the class has no alias
    cls: str
    field: str
    ftype: str
    qualify: bool = True

    def refs(self):
        return {self.ref}

    def render(self, r):
        text = f"{self.ref}.{self.field}" if self.qualify else self.field
        # (A grouped statement's items put the group's values into their calculation
        # as they are.)
        if r.mimics("calc") and r.calc_depth > 0 and not (r.grouped and r.agg_depth == 0 and r.in_items):
            if self.ftype == "text":
                return f"ifnull({text}, {_EMPTY[self.ftype]})"
            if self.ref in r.outer_refs:
                return f"(CASE WHEN {self.ref}.rowid IS NULL THEN {_EMPTY[self.ftype]} ELSE {text} END)"
        return text


@dataclasses.dataclass(frozen=True)
class Lit:
    ftype: str  # integer, number, text, date, boolean
    value: object
    text: str = ""  # how a number is written

    def refs(self):
        return set()

    def render(self, r):
        if self.ftype in ("integer", "number", "boolean"):
            return self.text or str(self.value)
        if self.ftype == "text":
            value = self.value
            if r.mimics("cut"):
                value = value[:CUT_LITERAL]
            return "'" + value.replace("'", "''") + "'"
        if self.ftype == "date":
            return f"{{d '{self.value}'}}" if r.driver else f"'{self.value}'"
        raise ValueError(self.ftype)


@dataclasses.dataclass(frozen=True)
class Param:
    ftype: str
    value: object  # Python value given to pyodbc (None for NULL)

    def refs(self):
        return set()

    def render(self, r):
        r.params.append(self.value)
        return "?"


@dataclasses.dataclass(frozen=True)
class Bin:
    op: str  # + - * /
    left: object
    right: object

    @property
    def ftype(self):
        if self.op != "/" and self.left.ftype == "integer" and self.right.ftype == "integer":
            return "integer"
        return "number"

    def refs(self):
        return self.left.refs() | self.right.refs()

    def render(self, r):
        mine = 2 if self.op in "*/" else 1
        r.calc_depth += 1
        left = _wrapped(self.left, r, mine, False)
        right = _wrapped(self.right, r, mine, True)
        r.calc_depth -= 1
        if self.op == "/" and not r.driver:
            # The dialect's "/" divides exactly; SQLite's divides integers whole.
            return f"CAST({left} AS REAL) / {right}"
        return f"{left} {self.op} {right}"


def _precedence(e):
    if isinstance(e, Bin):
        return 2 if e.op in "*/" else 1
    return 3


def _wrapped(e, r, mine, right_side):
    text = e.render(r)
    p = _precedence(e)
    if p < mine or (right_side and p == mine):
        return f"({text})"
    return text


@dataclasses.dataclass(frozen=True)
class Neg:
    inner: object

    @property
    def ftype(self):
        return self.inner.ftype

    def refs(self):
        return self.inner.refs()

    def render(self, r):
        r.calc_depth += 1
        text = self.inner.render(r)
        r.calc_depth -= 1
        return f"-({text})" if isinstance(self.inner, (Bin, Neg)) else f"-{text}"


# The date parts as SQLite computes them from a 'yyyy-mm-dd' text: the day, the
# month, the year's last two digits, the weekday (1 Monday .. 7 Sunday), the full year.
DATE_PARTS = {
    "dtd": "CAST(strftime('%d', {0}) AS INTEGER)",
    "dtm": "CAST(strftime('%m', {0}) AS INTEGER)",
    "dty": "(CAST(strftime('%Y', {0}) AS INTEGER) % 100)",
    "dtw": "((CAST(strftime('%w', {0}) AS INTEGER) + 6) % 7 + 1)",
    "dtcy": "CAST(strftime('%Y', {0}) AS INTEGER)",
}


@dataclasses.dataclass(frozen=True)
class Func:
    name: str  # upper, lower, length, abs, substring, string (concatenation), a date part
    args: tuple

    @property
    def ftype(self):
        if self.name in ("upper", "lower", "substring", "string"):
            return "text"
        if self.name == "length" or self.name in DATE_PARTS:
            return "integer"
        return self.args[0].ftype

    def refs(self):
        out = set()
        for a in self.args:
            out |= a.refs()
        return out

    def render(self, r):
        name = self.name
        r.calc_depth += 1
        texts = [a.render(r) for a in self.args]
        r.calc_depth -= 1
        if not r.driver:
            if name in DATE_PARTS:
                part = DATE_PARTS[name].format(texts[0])
                return f"CAST({part} AS TEXT)" if r.mimics("datepart") and name in TEXT_DATE_PARTS else part
            if name == "string":
                return "(" + " || ".join(texts) + ")"
            name = {"upper": "VUPPER", "lower": "VLOWER", "substring": "substr"}.get(name, name)
        return f"{name}({', '.join(texts)})"


def fixed_places(e):
    """The places below 1 of a calculation the driver keeps in fixed places (a sum or
    difference of integer and number columns, integer literals, their negation and
    abs(), in parentheses or not); None for a floating result (a number literal, a product or quotient)."""
    if isinstance(e, Col):
        return {"integer": 0, "number": 2}.get(e.ftype)
    if isinstance(e, Lit):
        return 0 if e.ftype == "integer" else None
    if isinstance(e, Bin):
        if e.op not in "+-":
            return None
        left, right = fixed_places(e.left), fixed_places(e.right)
        return None if left is None or right is None else max(left, right)
    if isinstance(e, (Neg, Paren)):
        return fixed_places(e.inner)
    if isinstance(e, Func) and e.name == "abs":
        return fixed_places(e.args[0])
    return None


def shown_item(e, text, r):
    """A select item as SQLite should give it: a calculation in fixed places is handed
    out by the driver in them, as decimal arithmetic gives it (2.82 - 6 is -3.18,
    where SQLite's binary arithmetic gives -3.1799999999999997), and DISTINCT and the
    order of a result column go by that value. SQLite's side rounds it to them."""
    places = fixed_places(e)
    if r.driver or not isinstance(e, (Bin, Neg, Paren, Func)) or not places:
        return text
    return f"round({text}, {places})"


@dataclasses.dataclass(frozen=True)
class Agg:
    fn: str  # COUNT SUM AVG MIN MAX
    arg: Optional[object]  # None: COUNT(*)
    distinct: bool = False

    @property
    def ftype(self):
        if self.fn == "COUNT":
            return "integer"
        if self.fn == "AVG":
            return "number"
        return self.arg.ftype

    def refs(self):
        return set() if self.arg is None else self.arg.refs()

    def render(self, r):
        if self.arg is None:
            return "COUNT(*)"
        depth, r.calc_depth = r.calc_depth, 0
        r.agg_depth += 1
        inner = self.arg.render(r)
        r.agg_depth -= 1
        r.calc_depth = depth
        if not r.driver and self.fn in ("MIN", "MAX") and self.arg.ftype == "text" and not isinstance(self.arg, Col):
            inner += " COLLATE VELUN"
        return f"{self.fn}({'DISTINCT ' if self.distinct else ''}{inner})"


def aggregates_in(node):
    """Every aggregate in an expression tree (a node, a tuple of nodes or None)."""
    if isinstance(node, Agg):
        yield node
    elif isinstance(node, (tuple, list)):
        for child in node:
            yield from aggregates_in(child)
    elif dataclasses.is_dataclass(node):
        for field in dataclasses.fields(node):
            yield from aggregates_in(getattr(node, field.name))


@dataclasses.dataclass(frozen=True)
class Paren:
    inner: object

    @property
    def ftype(self):
        return self.inner.ftype

    def refs(self):
        return self.inner.refs()

    def render(self, r):
        return f"({self.inner.render(r)})"


def has_agg(e):
    if isinstance(e, Agg):
        return True
    if isinstance(e, Bin):
        return has_agg(e.left) or has_agg(e.right)
    if isinstance(e, (Neg, Paren)):
        return has_agg(e.inner)
    if isinstance(e, Func):
        return any(has_agg(a) for a in e.args)
    return False


def columns_outside_aggs(e):
    if isinstance(e, Col):
        return [e]
    if isinstance(e, Agg):
        return []
    if isinstance(e, Bin):
        return columns_outside_aggs(e.left) + columns_outside_aggs(e.right)
    if isinstance(e, (Neg, Paren)):
        return columns_outside_aggs(e.inner)
    if isinstance(e, Func):
        out = []
        for a in e.args:
            out += columns_outside_aggs(a)
        return out
    return []


def _text_side(e, r, text=None):
    """An operand of a text comparison: in SQLite under the driver's order."""
    text = e.render(r) if text is None else text
    if not r.driver and e.ftype == "text":
        if isinstance(e, (Bin, Neg)):
            text = f"({text})"
        return f"{text} COLLATE VELUN"
    return text


# Known deviations of the driver, mimicked in SQLite only to name the cause of a
# difference (Renderer.mimic; never part of the expected answer):
#   null   the ordering comparisons, =, <>, BETWEEN and IN treat a null (a field, a
#          null marker) as a value below every other and equal to another null; a
#          calculation that is null, compared with a constant, is false (so true
#          under NOT);
#   calc   a calculation takes a null text field as an empty text (upper() of a null
#          is empty, length() 0), and a field of a class an outer join left without
#          a record as 0 or an empty text;
#   round  a column compared with another column or an expression is compared in its
#          own decimals: the right side is rounded to them.
#   outer  a text field on the right of a comparison, of a class an outer join left
#          without a record, counts as an empty text (not as null);
#   cut    a text literal (also a LIKE pattern) is cut to its first 255 characters;
#   datepart  the date parts dtd, dtm and dtw give their number as a text.
MIMICS = ("null", "calc", "round", "outer", "cut", "datepart")
TEXT_DATE_PARTS = ("dtd", "dtm", "dtw")
CUT_LITERAL = 255
_EMPTY = {"integer": "0", "number": "0", "boolean": "0", "text": "''", "date": "''"}
# char(0) is a text below every other (collation.py), the empty one included.
_LOWEST = {"integer": "-1e300", "number": "-1e300", "boolean": "-1", "text": "char(0)", "date": "''"}
_DECIMALS = {"integer": 0, "boolean": 0, "number": 2}


def _two_valued(text, r):
    if r.two_valued:
        r.two_valued = False
        return f"coalesce(({text}), 0)"
    return text


def _compared(left, rights, r):
    """The SQLite texts of a comparison's operands (left first), with the mimicked
    deviations applied."""
    texts = [left.render(r)] + [x.render(r) for x in rights]
    if r.mimics("outer"):
        for i, x in enumerate(rights, start=1):
            if isinstance(x, Col) and x.ftype == "text" and x.ref in r.outer_refs:
                texts[i] = f"(CASE WHEN {x.ref}.rowid IS NULL THEN '' ELSE {texts[i]} END)"
    if r.mimics("round") and isinstance(left, Col) and left.ftype in _DECIMALS:
        d = _DECIMALS[left.ftype]
        for i, x in enumerate(rights, start=1):
            if x.refs():
                texts[i] = f"round({texts[i]}, {d})"
    if r.mimics("null"):
        # A column or marker that is null, and a calculation compared with a column
        # or another calculation, count as the lowest value; a calculation of null
        # compared with a constant is false (and true under NOT).
        operands = [left] + list(rights)
        for i, x in enumerate(operands):
            others_vary = any(y.refs() for j, y in enumerate(operands) if j != i)
            if isinstance(x, (Col, Param)) or (x.refs() and others_vary):
                texts[i] = f"ifnull({texts[i]}, {_LOWEST[x.ftype]})"
            elif x.refs() and not has_agg(x):  # (a HAVING's aggregate keeps SQL's rule)
                r.two_valued = True
    texts[0] = _text_side(left, r, texts[0])
    return texts


# ---------------------------------------------------------------------------------
# Conditions


@dataclasses.dataclass(frozen=True)
class Cmp:
    left: object
    op: str
    right: object

    def refs(self):
        return self.left.refs() | self.right.refs()

    def render(self, r):
        r.two_valued = False
        left, right = _compared(self.left, [self.right], r)
        return _two_valued(f"{left} {self.op} {right}", r)


@dataclasses.dataclass(frozen=True)
class Between:
    expr: object
    low: object
    high: object
    negated: bool = False

    def refs(self):
        return self.expr.refs() | self.low.refs() | self.high.refs()

    def render(self, r):
        r.two_valued = False
        expr, low, high = _compared(self.expr, [self.low, self.high], r)
        return _two_valued(f"{expr} {'NOT ' if self.negated else ''}BETWEEN {low} AND {high}", r)


@dataclasses.dataclass(frozen=True)
class In:
    expr: object
    items: tuple
    negated: bool = False

    def refs(self):
        return self.expr.refs()

    def render(self, r):
        r.two_valued = False
        texts = _compared(self.expr, list(self.items), r)
        return _two_valued(f"{texts[0]} {'NOT ' if self.negated else ''}IN ({', '.join(texts[1:])})", r)


@dataclasses.dataclass(frozen=True)
class Like:
    col: Col
    pattern: str
    negated: bool = False

    def refs(self):
        return self.col.refs()

    def render(self, r):
        pattern = self.pattern[:CUT_LITERAL] if r.mimics("cut") else self.pattern
        pattern = "'" + pattern.replace("'", "''") + "'"
        return f"{self.col.render(r)} {'NOT ' if self.negated else ''}LIKE {pattern}"


@dataclasses.dataclass(frozen=True)
class IsNull:
    col: Col
    negated: bool = False

    def refs(self):
        return self.col.refs()

    def render(self, r):
        return f"{self.col.render(r)} IS {'NOT ' if self.negated else ''}NULL"


@dataclasses.dataclass(frozen=True)
class Not:
    inner: object

    def refs(self):
        return self.inner.refs()

    def render(self, r):
        return f"NOT ({self.inner.render(r)})"


@dataclasses.dataclass(frozen=True)
class And:
    items: tuple

    def refs(self):
        out = set()
        for i in self.items:
            out |= i.refs()
        return out

    def render(self, r):
        return " AND ".join(f"({i.render(r)})" if isinstance(i, Or) else i.render(r) for i in self.items)


@dataclasses.dataclass(frozen=True)
class Or:
    items: tuple

    def refs(self):
        out = set()
        for i in self.items:
            out |= i.refs()
        return out

    def render(self, r):
        return " OR ".join(f"({i.render(r)})" if isinstance(i, And) else i.render(r) for i in self.items)


def conjuncts(c):
    if c is None:
        return []
    if isinstance(c, And):
        return list(c.items)
    return [c]


def make_and(items):
    items = [i for i in items if i is not None]
    if not items:
        return None
    if len(items) == 1:
        return items[0]
    return And(tuple(items))


# ---------------------------------------------------------------------------------
# Statements


@dataclasses.dataclass(frozen=True)
class Table:
    cls: str
    alias: Optional[str]

    @property
    def ref(self):
        return self.alias or self.cls

    def render(self):
        return f"{self.cls} {self.alias}" if self.alias else self.cls


@dataclasses.dataclass(frozen=True)
class Star:
    ref: Optional[str]  # None: every class

    def refs(self):
        return set() if self.ref is None else {self.ref}

    def render(self, r):
        return "*" if self.ref is None else f"{self.ref}.*"


@dataclasses.dataclass(frozen=True)
class OrderItem:
    target: object  # int (result column number) or an expression
    desc: Optional[bool]  # None: no direction written

    def render(self, r, query):
        # SQLite's order is not compared (the runner checks the driver's rows against
        # the keys), so both forms are the same.
        text = str(self.target) if isinstance(self.target, int) else self.target.render(r)
        if self.desc is True:
            text += " DESC"
        elif self.desc is False:
            text += " ASC"
        return text


class Renderer:
    def __init__(self, driver, mimic=frozenset()):
        self.driver = driver
        self.mimic = mimic
        self.params = []
        self.calc_depth = 0  # > 0 inside a calculation
        self.outer_refs = set()  # classes an outer join may leave without a record
        self.grouped = False  # a statement with GROUP BY
        self.in_items = False  # rendering the select list
        self.agg_depth = 0  # > 0 inside an aggregate's argument
        self.two_valued = False  # the comparison being written is false for null

    def mimics(self, deviation):
        return not self.driver and deviation in self.mimic


@dataclasses.dataclass(frozen=True)
class Join:
    kind: str  # INNER, LEFT, RIGHT
    on: object


@dataclasses.dataclass(frozen=True)
class Query:
    items: tuple
    tables: tuple
    joins: Optional[tuple] = None  # None: classes joined in WHERE; else one Join per table after the first
    joinconds: tuple = ()  # WHERE-joined: the join conditions (kept by the reduction)
    where: Optional[object] = None
    group: tuple = ()
    having: Optional[object] = None
    order: tuple = ()
    distinct: bool = False
    refusal: Optional[str] = None  # the documented refusal this statement meets ("42000", "8847", ...)

    def render(self, driver, mimic=frozenset()):
        r = Renderer(driver, mimic)
        for i, join in enumerate(self.joins or ()):
            if join.kind == "LEFT":
                r.outer_refs.add(self.tables[i + 1].ref)
            elif join.kind == "RIGHT":
                r.outer_refs |= {t.ref for t in self.tables[: i + 1]}
        r.grouped = bool(self.group)
        parts = ["SELECT "]
        if self.distinct:
            parts.append("DISTINCT ")
        r.in_items = True
        parts.append(", ".join(shown_item(i, i.render(r), r) for i in self.items))
        r.in_items = False
        parts.append(" FROM ")
        if self.joins is None:
            parts.append(", ".join(t.render() for t in self.tables))
        else:
            text = self.tables[0].render()
            for table, join in zip(self.tables[1:], self.joins):
                keyword = {"INNER": "INNER JOIN", "LEFT": "LEFT OUTER JOIN", "RIGHT": "RIGHT OUTER JOIN"}[join.kind]
                text += f" {keyword} {table.render()} ON {join.on.render(r)}"
            parts.append(f"{{oj {text}}}" if driver else text)
        where = make_and(list(self.joinconds) + conjuncts(self.where))
        if where is not None:
            parts.append(" WHERE " + where.render(r))
        if self.group:
            parts.append(" GROUP BY " + ", ".join(g.render(r) for g in self.group))
            if self.having is not None:
                parts.append(" HAVING " + self.having.render(r))
        if self.order:
            parts.append(" ORDER BY " + ", ".join(o.render(r, self) for o in self.order))
        return "".join(parts), r.params

    # The result's columns: (type, expression or None) in order.
    def result_columns(self):
        out = []
        for item in self.items:
            if isinstance(item, Star):
                for table in self.tables:
                    if item.ref is None or item.ref == table.ref:
                        for name, ftype, _, _ in schooldata.SCHEMA[table.cls]:
                            out.append((ftype, Col(table.ref, table.cls, name, ftype)))
            else:
                out.append((item.ftype, item))
        return out

    def result_types(self):
        return [t for t, _ in self.result_columns()]

    def order_positions(self):
        """For each ORDER BY item, the 0-based result column that holds its key, or
        None when the key is not a result column."""
        cols = self.result_columns()
        out = []
        for o in self.order:
            if isinstance(o.target, int):
                out.append(o.target - 1 if 1 <= o.target <= len(cols) else None)
                continue
            pos = None
            for i, (_, e) in enumerate(cols):
                if _same_expr(e, o.target):
                    pos = i
                    break
            out.append(pos)
        return out

    def documented_refusals(self):
        """The errors the README names for this statement's shape (SQLSTATE 42000 or
        a native error number, as text); empty when it names none."""
        out = set()
        if self.refusal is not None:
            out.add(self.refusal)
        distinct_aggregates = [a for part in (self.items, self.having) for a in aggregates_in(part) if a.distinct]
        if len(distinct_aggregates) > 1:
            # Two DISTINCT aggregates, also inside expressions.
            out.add("8847")
        if distinct_aggregates and self.group:
            # A DISTINCT aggregate with GROUP BY.
            out.add("8849")
        if self.order or self.distinct:
            # A sorted result beyond the memory it may take (the README's 1 GB).
            out.add("9110")
        if self.joins is not None:
            for position, join in enumerate(self.joins):
                # A RIGHT OUTER JOIN after another join may leave a bracketed join empty.
                if join.kind == "RIGHT" and position > 0:
                    out.add("42000")
        return out



def _same_expr(a, b):
    if isinstance(a, Col) and isinstance(b, Col):
        return a.ref == b.ref and a.field == b.field
    return a == b


# ---------------------------------------------------------------------------------
# Generation

# (class, field, class, field, weight): the columns classes are joined by.
JOIN_EDGES = [
    ("SCHUELER", "SNR", "NOTEN", "SNR", 6),
    ("SCHUELER", "KLASSE", "KLASSEN", "KLASSE", 6),
    ("NOTEN", "FACH", "FAECHER", "FACH", 6),
    ("SCHUELER", "KLASSE", "KLASSEN", "RAUM", 1),
    ("NOTEN", "ART", "FAECHER", "FACH", 1),
    ("NOTEN", "NOTE", "KLASSEN", "STUFE", 1),
    ("NOTEN", "NOTE", "FAECHER", "STUNDEN", 1),
]

ALIASES = {"KLASSEN": ["k", "kl"], "FAECHER": ["f", "fa"], "SCHUELER": ["s", "sch"], "NOTEN": ["n", "no"]}

# Columns worth grouping by (few distinct values).
GROUPABLE = {"KLASSE", "FACH", "NOTE", "ART", "GESCHLECHT", "STUFE", "HAUPTFACH", "ORT", "STUNDEN", "RAUM",
             "FAHRSCHUELER", "DATUM", "LEHRER", "VORNAME", "BEMERKUNG"}

# A text field longer than this is a long text: literals, parameters and substrings
# of it reach past the first 255 and 511 characters.
LONG_TEXT = 255
LONG_CUTS = [200, 254, 255, 256, 257, 510, 511, 512, 513]

DYADIC = ["0.5", "0.25", "0.75", "1.5", "2", "3", "10", "100", "2.5", "1"]
BIG_INTEGERS = [2147483647, 2147483648, 3000000000, 4294967296, -2147483648, -2147483649, 10000000000]

LIKE_PATTERNS_EXTRA = ["%", "_", "%a%", "%e", "M%", "m%", "__", "%ü%", "Ö%", "%'%", "S_h%", "%5%", "Q_"]


def _compatible(a, b):
    numeric = ("integer", "number")
    if a in numeric and b in numeric:
        return True
    return a == b


class QueryGenerator:
    """Random statements over the school rows; each call of generate() gives the
    next statement of the seeded sequence."""

    def __init__(self, rows, seed):
        self.rng = random.Random(f"queries-{seed}")
        self.values = {}
        for cls, cls_rows in rows.items():
            for i, (name, ftype, width, _) in enumerate(schooldata.SCHEMA[cls]):
                vals = sorted({row[i] for row in cls_rows if row[i] is not None}, key=lambda v: (str(type(v)), v))
                self.values[(cls, name)] = vals

    # -- helpers -------------------------------------------------------------------

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, seq):
        return self.rng.choice(list(seq))

    def field_type(self, cls, field):
        for name, ftype, width, nullable in schooldata.SCHEMA[cls]:
            if name == field:
                return ftype, width, nullable
        raise KeyError(field)

    def column(self, table, field, qualify=True):
        ftype, _, _ = self.field_type(table.cls, field)
        return Col(table.ref, table.cls, field, ftype, qualify)

    def random_column(self, scope, ftypes=None, exclude_bool=False):
        choices = []
        for table in scope.tables:
            for name, ftype, _, _ in schooldata.SCHEMA[table.cls]:
                if ftypes is not None and ftype not in ftypes:
                    continue
                if exclude_bool and ftype == "boolean":
                    continue
                choices.append((table, name))
        table, name = self.pick(choices)
        return self.column(table, name, scope.qualify)

    # -- literals and parameters ----------------------------------------------------

    def integer_literal(self, col):
        vals = self.values.get((col.cls, col.field)) or [0]
        roll = self.rng.random()
        if roll < 0.5:
            v = self.pick(vals)
            return Lit("integer", v, str(v))
        if roll < 0.65:
            v = self.pick(vals) + self.pick([-1, 1])
            return Lit("integer", v, str(v))
        if roll < 0.8:
            text = f"{self.pick(vals)}{self.pick(['.5', '.25', '.75', '.0'])}"
            if text.startswith("-0.") or text.startswith("-"):
                return Lit("number", float(text), text)
            return Lit("number", float(text), text)
        if roll < 0.9:
            v = self.pick(BIG_INTEGERS)
            return Lit("integer", v, str(v))
        v = self.pick([0, -1, 1])
        return Lit("integer", v, str(v))

    def number_literal(self, col):
        vals = self.values.get((col.cls, col.field)) if isinstance(col, Col) else None
        vals = vals or [0.0, 1.5, 2.25, 84.53]
        roll = self.rng.random()
        v = self.pick(vals)
        if isinstance(v, bool):
            v = int(v)
        if roll < 0.4:
            text = f"{v:.2f}" if isinstance(v, float) else str(v)
        elif roll < 0.5:
            text = f"{v:.1f}"
        elif roll < 0.65:
            text = str(int(round(v)))
        elif roll < 0.75:
            text = f"{v + 0.005:.3f}"
        elif roll < 0.85:
            text = self.pick(["0", "0.00", "-0.5", "-12.25", "3", "3.00", "2.5"])
        elif roll < 0.9:
            text = str(self.pick(BIG_INTEGERS))
        else:
            text = f"{v - 0.001:.3f}"
        value = float(text) if "." in text else int(text)
        return Lit("number" if "." in text else "integer", value, text)

    def text_value(self, col):
        vals = self.values.get((col.cls, col.field)) if isinstance(col, Col) else None
        vals = vals or ["A", "M", "Müller", "5A"]
        width = self.field_type(col.cls, col.field)[1] if isinstance(col, Col) else 30
        v = self.pick(vals)
        if width > LONG_TEXT and self.chance(0.5):
            return self.long_text_value(v)
        roll = self.rng.random()
        if roll < 0.5:
            return v
        if roll < 0.65:
            return v[: self.rng.randint(1, max(1, len(v)))]
        if roll < 0.72:
            return v + self.pick(["A", "a", "0", " "]).strip() or v + "A"
        if roll < 0.8:
            return v.lower() if self.chance(0.5) else v.upper()
        if roll < 0.85:
            return (v + "XYZWVUTSRQPONMLKJIHGFEDCBA")[: width + 1]  # longer than the field
        return self.pick(["A", "M", "Z", "a", "m", "z", "Ö", "Ü", "5", "10", "Q", "k1", "O'", "de", "R1"])

    def long_text_value(self, v):
        """A value of a long text field, or one that shares a long prefix with it and
        differs after it: cut at a sort key's or a literal's length, its last
        character changed, one character more."""
        roll = self.rng.random()
        if roll < 0.3:
            return v
        if roll < 0.5:
            return v[: self.pick(LONG_CUTS)]
        if roll < 0.7 and v:
            return v[:-1] + self.pick(["r", "a", "A", "ä"])
        if roll < 0.85:
            return v + self.pick(["a", "b", " "]).strip() or v + "a"
        return v[: self.rng.randint(1, max(1, len(v)))]

    def date_value(self, col):
        vals = self.values.get((col.cls, col.field)) if isinstance(col, Col) else None
        vals = vals or [datetime.date(2024, 1, 1)]
        roll = self.rng.random()
        if roll < 0.55:
            return self.pick(vals)
        if roll < 0.8:
            return self.pick(vals) + datetime.timedelta(days=self.pick([-1, 1, 30, -365]))
        return self.pick([datetime.date(2000, 2, 29), datetime.date(2024, 2, 29), datetime.date(1999, 12, 31),
                          datetime.date(2006, 1, 1), datetime.date(2024, 1, 1), datetime.date(2010, 6, 30)])

    def literal(self, col):
        ftype = col.ftype
        if ftype == "integer":
            return self.integer_literal(col)
        if ftype == "number":
            return self.number_literal(col)
        if ftype == "text":
            return Lit("text", self.text_value(col))
        if ftype == "date":
            return Lit("date", self.date_value(col).isoformat())
        if ftype == "boolean":
            v = self.pick([0, 1])
            return Lit("boolean", v, str(v))
        raise ValueError(ftype)

    def param(self, col):
        ftype = col.ftype
        if self.chance(0.15):
            return Param(ftype, None)
        if ftype == "integer":
            lit = self.integer_literal(col)
            if isinstance(lit.value, float) and self.chance(0.5):
                return Param("number", ["decimal", lit.text])
            return Param(lit.ftype, lit.value)
        if ftype == "number":
            lit = self.number_literal(col)
            if isinstance(lit.value, float) and self.chance(0.3):
                return Param("number", ["decimal", lit.text])
            return Param(lit.ftype, lit.value)
        if ftype == "text":
            return Param("text", self.text_value(col))
        if ftype == "date":
            return Param("date", ["date", self.date_value(col).isoformat()])
        if ftype == "boolean":
            return Param("boolean", self.pick([True, False]))
        raise ValueError(ftype)

    def value_for(self, col, allow_param=True):
        if allow_param and self.chance(0.25):
            return self.param(col)
        return self.literal(col)

    # -- expressions ----------------------------------------------------------------

    def numeric_expr(self, scope, depth=0):
        roll = self.rng.random()
        if depth >= 2 or roll < 0.35:
            if self.chance(0.75):
                return self.random_column(scope, ("integer", "number"))
            text = self.pick(DYADIC)
            return Lit("number" if "." in text else "integer", float(text) if "." in text else int(text), text)
        if roll < 0.8:
            op = self.pick(["+", "-", "*", "*", "/"])
            left = self.numeric_expr(scope, depth + 1)
            if op == "/":
                text = self.pick(["2", "4", "8", "0.5", "2.5"])
                right = Lit("number" if "." in text else "integer", float(text), text)
            elif op == "*" and self.chance(0.6):
                text = self.pick(DYADIC)
                right = Lit("number" if "." in text else "integer", float(text) if "." in text else int(text), text)
            else:
                right = self.numeric_expr(scope, depth + 1)
            if self.chance(0.3):
                left, right = (right, left) if op in "+*" else (left, right)
            return Bin(op, left, right)
        if roll < 0.85:
            return Func("abs", (self.numeric_expr(scope, depth + 1),))
        if roll < 0.9:
            return Func("length", (self.random_column(scope, ("text",)),))
        if roll < 0.95 and self.has_type(scope, "date"):
            return self.date_part(scope)
        inner = self.numeric_expr(scope, depth + 1)
        return Neg(Paren(inner)) if isinstance(inner, Bin) else Neg(inner)

    def has_type(self, scope, ftype):
        return any(t == ftype for table in scope.tables for _, t, _, _ in schooldata.SCHEMA[table.cls])

    def date_part(self, scope):
        return Func(self.pick(sorted(DATE_PARTS)), (self.random_column(scope, ("date",)),))

    def text_expr(self, scope):
        col = self.random_column(scope, ("text",))
        long = self.field_type(col.cls, col.field)[1] > LONG_TEXT
        roll = self.rng.random()
        if roll < 0.3:
            return Func("upper", (col,))
        if roll < 0.6:
            return Func("lower", (col,))
        if roll < 0.8:
            if long and self.chance(0.6):
                start, length = self.pick([1, 2, 250, 256, 300, 511]), self.pick([1, 4, 255, 300, 600, 3000])
            else:
                start, length = self.rng.randint(1, 3), self.rng.randint(1, 4)
            return Func("substring", (col, Lit("integer", start, str(start)), Lit("integer", length, str(length))))
        # Concatenation: of two columns, or of a column and a text.
        other = self.random_column(scope, ("text",)) if self.chance(0.6) else Lit("text", self.pick(["x", " ", "Zz"]))
        return Func("string", (col, other) if self.chance(0.7) else (other, col))

    def expr_like(self, col, scope):
        """An expression comparable with col."""
        if col.ftype in ("integer", "number"):
            return self.numeric_expr(scope, 1 if self.chance(0.5) else 0)
        if col.ftype == "text":
            return self.text_expr(scope)
        return self.random_column(scope, (col.ftype,))

    # -- conditions -----------------------------------------------------------------

    def predicate(self, scope, allow_param=True):
        col = self.random_column(scope)
        ftype = col.ftype
        roll = self.rng.random()
        ops = ["=", "<>", "<", "<=", ">", ">=", "!="]
        if ftype == "boolean":
            ops = ["=", "<>"]
        if roll < 0.35:
            return Cmp(col, self.pick(ops), self.value_for(col, allow_param))
        if roll < 0.5:
            other = self.random_column(scope, [t for t in ("integer", "number") if _compatible(ftype, t)] or [ftype])
            if self.chance(0.5):
                col, other = other, col
            return Cmp(col, self.pick(ops), other)
        if roll < 0.62 and ftype in ("integer", "number", "text"):
            expr = self.expr_like(col, scope)
            if self.chance(0.3):
                return Cmp(expr, self.pick(ops), col)
            return Cmp(col, self.pick(ops), expr)
        if roll < 0.7 and ftype != "boolean":
            low, high = self.value_for(col, allow_param), self.value_for(col, allow_param)
            return Between(col, low, high, self.chance(0.3))
        if roll < 0.78 and ftype != "boolean":
            n = self.rng.randint(1, 4)
            items = tuple(self.literal(col) for _ in range(n))
            if ftype == "integer" and self.chance(0.5):
                items = tuple(i if i.ftype == "integer" else Lit("integer", int(i.value), str(int(i.value)))
                              for i in items)
            return In(col, items, self.chance(0.3))
        if roll < 0.88 and ftype == "text":
            return Like(col, self.like_pattern(col), self.chance(0.3))
        if roll < 0.94:
            return IsNull(col, self.chance(0.4))
        expr = self.numeric_expr(scope, 1)
        return Cmp(expr, self.pick(ops), self.number_literal(expr))

    def like_pattern(self, col):
        v = self.text_value(col)
        roll = self.rng.random()
        if roll < 0.35:
            return v[: self.rng.randint(1, max(1, len(v)))] + "%"
        if roll < 0.5:
            return "%" + v[-self.rng.randint(1, max(1, len(v))):]
        if roll < 0.6:
            return v
        if roll < 0.75 and len(v) > 1:
            i = self.rng.randrange(len(v))
            return v[:i] + "_" + v[i + 1:]
        return self.pick(LIKE_PATTERNS_EXTRA)

    def condition(self, scope, depth=0, allow_param=True):
        roll = self.rng.random()
        if depth >= 2 or roll < 0.45:
            p = self.predicate(scope, allow_param)
            return Not(p) if self.chance(0.12) else p
        n = self.rng.randint(2, 3)
        items = tuple(self.condition(scope, depth + 1, allow_param) for _ in range(n))
        node = And(items) if roll < 0.75 else Or(items)
        return Not(node) if self.chance(0.15) else node

    # -- FROM -------------------------------------------------------------------------

    def tables(self):
        n = self.pick([1, 1, 1, 2, 2, 2, 3, 3])
        classes = [self.pick(schooldata.CLASS_ORDER)]
        edges = []
        while len(classes) < n:
            options = []
            for a, fa, b, fb, w in JOIN_EDGES:
                if (a in classes) != (b in classes):
                    options += [(a, fa, b, fb)] * w
            if not options:
                break
            edge = self.pick(options)
            new = edge[2] if edge[0] in classes else edge[0]
            classes.append(new)
            edges.append(edge)
        tables = []
        for cls in classes:
            alias = self.pick(ALIASES[cls]) if self.chance(0.7) else None
            tables.append(Table(cls, alias))
        return tables, edges

    def edge_condition(self, tables, edge):
        a, fa, b, fb = edge
        ta = next(t for t in tables if t.cls == a)
        tb = next(t for t in tables if t.cls == b)
        left, right = self.column(ta, fa), self.column(tb, fb)
        if self.chance(0.5):
            left, right = right, left
        return Cmp(left, "=", right)

    # -- statements -------------------------------------------------------------------

    def generate(self):
        tables, edges = self.tables()
        qualify = len(tables) > 1 or any(t.alias for t in tables) or self.chance(0.5)
        scope = Scope(tables, qualify)
        joins = None
        joinconds = ()
        if len(tables) > 1:
            conds = [self.edge_condition(tables, e) for e in edges]
            if self.chance(0.5):
                # {oj}: each table after the first joins by its edge (tables were
                # added in edge order, so each edge reaches an earlier table).
                joins = []
                for i, cond in enumerate(conds):
                    kind = self.pick(["INNER", "INNER", "LEFT", "LEFT", "RIGHT"])
                    on = cond
                    if self.chance(0.2):
                        sub = Scope([tables[i + 1]], True)
                        on = And((cond, self.predicate(sub, allow_param=True)))
                    joins.append(Join(kind, on))
                joins = tuple(joins)
            else:
                joinconds = tuple(conds)
        roll = self.rng.random()
        if roll < 0.55:
            q = self.plain(scope, tables, joins, joinconds)
        elif roll < 0.8:
            q = self.grouped(scope, tables, joins, joinconds)
        elif roll < 0.95:
            q = self.aggregate(scope, tables, joins, joinconds)
        else:
            q = self.refused(scope, tables, joins, joinconds)
        return q

    def where(self, scope):
        cond = self.condition(scope) if self.chance(0.8) else None
        if len(scope.tables) > 1 and self.chance(0.3):
            # Two fields of one class compared in a join, as a condition of its own.
            own = self.own_class_comparison(scope)
            cond = own if cond is None else And((own, cond) if self.chance(0.5) else (cond, own))
        return cond

    def own_class_comparison(self, scope):
        table = self.pick(scope.tables)
        col = self.random_column(Scope([table], scope.qualify), exclude_bool=True)
        kinds = ("integer", "number") if col.ftype in ("integer", "number") else (col.ftype,)
        other = self.random_column(Scope([table], scope.qualify), kinds)
        return Cmp(col, self.pick(["=", "<>", "<", "<=", ">", ">="]), other)

    def select_item(self, scope):
        roll = self.rng.random()
        if roll < 0.55:
            return self.random_column(scope)
        if roll < 0.62 and self.has_type(scope, "date"):
            return self.date_part(scope)
        if roll < 0.8:
            return self.numeric_expr(scope, 0 if self.chance(0.7) else 1)
        if roll < 0.92:
            return self.text_expr(scope)
        text = self.pick(["1", "2.5", "'x'"])
        return Lit("text", "x") if text == "'x'" else Lit("number" if "." in text else "integer",
                                                            float(text) if "." in text else int(text), text)

    def plain(self, scope, tables, joins, joinconds):
        items = []
        if self.chance(0.06):
            items.append(Star(None))
        elif self.chance(0.05):
            items.append(Star(self.pick(tables).ref))
        else:
            for _ in range(self.rng.randint(1, 4)):
                items.append(self.select_item(scope))
        distinct = self.chance(0.25)
        order = []
        if self.chance(0.5):
            cols = [(i, e) for i, (t, e) in enumerate(Query(tuple(items), tuple(tables)).result_columns())]
            for _ in range(self.rng.randint(1, 4)):
                roll = self.rng.random()
                direction = self.pick([None, True, False])
                if roll < 0.35:
                    order.append(OrderItem(self.rng.randint(1, len(cols)), direction))
                elif roll < 0.8 or distinct:
                    i, e = self.pick(cols)
                    if e.refs() and (isinstance(e, Col) or self.chance(0.5)):
                        order.append(OrderItem(e, direction))
                    else:
                        order.append(OrderItem(i + 1, direction))
                elif roll < 0.9:
                    order.append(OrderItem(self.random_column(scope), direction))
                else:
                    # An expression that is no select column.
                    order.append(OrderItem(self.order_expr(scope), direction))
        return Query(tuple(items), tuple(tables), joins, joinconds, self.where(scope), (), None, tuple(order), distinct)

    def order_expr(self, scope):
        roll = self.rng.random()
        if roll < 0.4:
            return self.text_expr(scope)
        if roll < 0.6 and self.has_type(scope, "date"):
            return self.date_part(scope)
        expr = self.numeric_expr(scope, 0)
        # A bare number would name a select column by its place.
        return expr if expr.refs() else self.random_column(scope, ("integer", "number"))

    def aggregate_call(self, scope, allow_distinct):
        roll = self.rng.random()
        if roll < 0.2:
            return Agg("COUNT", None)
        if roll < 0.3:
            return Agg("COUNT", self.random_column(scope))
        if roll < 0.38 and allow_distinct:
            return Agg(self.pick(["COUNT", "COUNT", "SUM", "MIN"]),
                       self.random_column(scope, ("integer", "number", "text")), True)
        if roll < 0.62:
            fn = self.pick(["SUM", "AVG"])
            return Agg(fn, self.random_column(scope, ("integer", "number")) if self.chance(0.7)
                       else self.numeric_expr(scope, 1))
        fn = self.pick(["MIN", "MAX"])
        return Agg(fn, self.random_column(scope, exclude_bool=True) if self.chance(0.8)
                   else self.numeric_expr(scope, 1))

    def aggregate_item(self, scope, allow_distinct):
        agg = self.aggregate_call(scope, allow_distinct)
        if agg.distinct and agg.fn == "SUM" and agg.arg.ftype == "text":
            agg = Agg("COUNT", agg.arg, True)
        if self.chance(0.15) and agg.ftype in ("integer", "number"):
            text = self.pick(DYADIC)
            lit = Lit("number" if "." in text else "integer", float(text) if "." in text else int(text), text)
            return Bin(self.pick(["+", "*"]), agg, lit if self.chance(0.6) else Agg("COUNT", None))
        return agg

    def having(self, scope, group_cols):
        parts = []
        for _ in range(self.rng.randint(1, 2)):
            roll = self.rng.random()
            if roll < 0.6 or not group_cols:
                agg = self.aggregate_call(scope, False)
                if agg.ftype in ("integer", "number"):
                    lit = self.number_literal(agg.arg if isinstance(agg.arg, Col) else Lit("number", 0)) \
                        if agg.fn != "COUNT" else Lit("integer", self.rng.randint(0, 20), None)
                    if lit.text is None:
                        lit = Lit("integer", lit.value, str(lit.value))
                    r2 = self.rng.random()
                    if r2 < 0.7:
                        parts.append(Cmp(agg, self.pick(["=", "<>", "<", "<=", ">", ">="]), lit))
                    elif r2 < 0.85:
                        parts.append(Between(agg, lit, Lit("integer", 30, "30"), self.chance(0.3)))
                    else:
                        parts.append(Cmp(agg, ">", Lit("integer", 1, "1")))
                else:
                    col = agg.arg
                    parts.append(Cmp(agg, self.pick(["=", "<>", "<", ">"]), self.literal(col)))
            else:
                col = self.pick(group_cols)
                r2 = self.rng.random()
                if r2 < 0.6:
                    parts.append(Cmp(col, self.pick(["=", "<>", "<", ">="]), self.literal(col)))
                elif r2 < 0.8:
                    parts.append(IsNull(col, self.chance(0.5)))
                else:
                    parts.append(In(col, tuple(self.literal(col) for _ in range(2)), self.chance(0.3)))
        cond = make_and(parts) if self.chance(0.7) else Or(tuple(parts)) if len(parts) > 1 else parts[0]
        return Not(cond) if self.chance(0.1) else cond

    def grouped(self, scope, tables, joins, joinconds):
        candidates = [(t, name) for t in tables for name, _, _, _ in schooldata.SCHEMA[t.cls] if name in GROUPABLE]
        chosen = []
        for _ in range(self.rng.randint(1, 3)):
            t, name = self.pick(candidates)
            col = self.column(t, name, scope.qualify)
            if col not in chosen:
                chosen.append(col)
        items = []
        for col in chosen:
            if self.chance(0.75):
                items.append(Func("upper", (col,)) if col.ftype == "text" and self.chance(0.1) else col)
        for _ in range(self.rng.randint(1, 3)):
            items.append(self.aggregate_item(scope, False))
        self.rng.shuffle(items)
        having = self.having(scope, chosen) if self.chance(0.4) else None
        order = []
        if self.chance(0.5):
            for _ in range(self.rng.randint(1, 2)):
                direction = self.pick([None, True, False])
                if self.chance(0.5):
                    order.append(OrderItem(self.rng.randint(1, len(items)), direction))
                else:
                    order.append(OrderItem(self.pick(chosen), direction))
        return Query(tuple(items), tuple(tables), joins, joinconds, self.where(scope), tuple(chosen), having,
                     tuple(order), False)

    def aggregate(self, scope, tables, joins, joinconds):
        items = []
        distinct_used = False
        for _ in range(self.rng.randint(1, 3)):
            item = self.aggregate_item(scope, not distinct_used)
            if isinstance(item, Agg) and item.distinct:
                distinct_used = True
            items.append(item)
        # Often over whole classes: sums of every grade.
        where = self.where(scope) if self.chance(0.6) else None
        return Query(tuple(items), tuple(tables), joins, joinconds, where)

    def refused(self, scope, tables, joins, joinconds):
        """A shape the README documents as refused, with the error it names."""
        roll = self.rng.random()
        col = self.random_column(scope, exclude_bool=True)
        if roll < 0.25:
            # Two DISTINCT aggregates.
            return Query((Agg("COUNT", col, True), Agg("COUNT", self.random_column(scope), True)), tuple(tables),
                         joins, joinconds, self.where(scope), refusal="8847")
        if roll < 0.45:
            # A DISTINCT aggregate with GROUP BY.
            g = self.random_column(scope, exclude_bool=True)
            return Query((g, Agg("COUNT", col, True)), tuple(tables), joins, joinconds, self.where(scope), (g,),
                         refusal="8849")
        if roll < 0.65:
            # A column outside an aggregate that is not a GROUP BY column.
            return Query((col, Agg("COUNT", None)), tuple(tables), joins, joinconds, self.where(scope),
                         refusal="8846")
        if roll < 0.8:
            # A parameter marker in an IN list.
            return Query((col,), tuple(tables), joins, joinconds,
                         In(col, (Param(col.ftype, self.literal(col).value if col.ftype != "date"
                                        else ["date", self.date_value(col).isoformat()]),)),
                         refusal="42000")
        # LIKE in a HAVING with aggregates.
        t = self.random_column(scope, ("text",))
        return Query((t, Agg("COUNT", None)), tuple(tables), joins, joinconds, self.where(scope), (t,),
                     And((Like(t, "%"), Cmp(Agg("COUNT", None), ">", Lit("integer", 0, "0")))),
                     refusal="8807")


class Scope:
    def __init__(self, tables, qualify):
        self.tables = tables
        self.qualify = qualify


# ---------------------------------------------------------------------------------
# Reduction: smaller statements of the same kind


def _cond_variants(c):
    """Smaller conditions than c (None: the condition goes)."""
    yield None
    if isinstance(c, (And, Or)):
        for i in range(len(c.items)):
            rest = c.items[:i] + c.items[i + 1:]
            yield rest[0] if len(rest) == 1 else type(c)(rest)
        for item in c.items:
            yield item
        for i, item in enumerate(c.items):
            for v in _cond_variants(item):
                if v is None:
                    continue
                yield type(c)(c.items[:i] + (v,) + c.items[i + 1:])
    elif isinstance(c, Not):
        yield c.inner
        for v in _cond_variants(c.inner):
            if v is not None:
                yield Not(v)
    elif isinstance(c, Cmp):
        for v in _expr_variants(c.left):
            if _compatible(v.ftype, c.right.ftype):
                yield Cmp(v, c.op, c.right)
        for v in _expr_variants(c.right):
            if _compatible(c.left.ftype, v.ftype):
                yield Cmp(c.left, c.op, v)
    elif isinstance(c, Between):
        if c.negated:
            yield Between(c.expr, c.low, c.high, False)
    elif isinstance(c, In):
        if len(c.items) > 1:
            for i in range(len(c.items)):
                yield In(c.expr, c.items[:i] + c.items[i + 1:], c.negated)
    elif isinstance(c, (Like, IsNull)):
        pass


def _expr_variants(e):
    if isinstance(e, Bin):
        yield e.left
        yield e.right
        for v in _expr_variants(e.left):
            yield Bin(e.op, v, e.right)
        for v in _expr_variants(e.right):
            yield Bin(e.op, e.left, v)
    elif isinstance(e, (Neg, Paren)):
        yield e.inner
    elif isinstance(e, Func) and e.name == "abs":
        yield e.args[0]



def _connected(tables, conds):
    if len(tables) <= 1:
        return True
    refs = [t.ref for t in tables]
    links = [c.refs() for c in conds]
    reached = {refs[0]}
    changed = True
    while changed:
        changed = False
        for link in links:
            if link & reached and not link <= reached:
                reached |= link
                changed = True
    return set(refs) <= reached


def reductions(q):
    """Statements a step smaller than q (each still a statement of the dialect as far
    as the generator knows; the runner keeps those whose difference persists)."""
    r = dataclasses.replace
    if q.order:
        yield r(q, order=())
        for i in range(len(q.order)):
            if len(q.order) > 1:
                yield r(q, order=q.order[:i] + q.order[i + 1:])
    if q.distinct:
        yield r(q, distinct=False)
    if q.having is not None:
        for v in _cond_variants(q.having):
            yield r(q, having=v)
    if q.where is not None:
        for v in _cond_variants(q.where):
            yield r(q, where=v)
    # Tables: drop one with everything that names it.
    if len(q.tables) > 1:
        for drop in range(len(q.tables)):
            table = q.tables[drop]
            items = tuple(i for i in q.items if table.ref not in i.refs())
            if not items:
                continue
            where = make_and([c for c in conjuncts(q.where) if table.ref not in c.refs()])
            group = tuple(g for g in q.group if table.ref not in g.refs())
            having = q.having if q.having is None or table.ref not in q.having.refs() else None
            order = tuple(o for o in q.order if isinstance(o.target, int) or table.ref not in o.target.refs())
            order = tuple(o for o in order if not isinstance(o.target, int) or o.target <= len(items))
            tables = q.tables[:drop] + q.tables[drop + 1:]
            if q.joins is None:
                joinconds = tuple(c for c in q.joinconds if table.ref not in c.refs())
                if not _connected(tables, joinconds):
                    continue
                cand = r(q, items=items, tables=tables, joinconds=joinconds, where=where, group=group,
                         having=having, order=order)
            else:
                if drop != len(q.tables) - 1:
                    continue  # only the last joined class leaves an {oj} of the others
                joins = q.joins[:-1]
                cand = r(q, items=items, tables=tables, joins=joins if len(tables) > 1 else None, where=where,
                         group=group, having=having, order=order)
            if q.group and not group:
                continue
            if _mentions_other(cand):
                continue
            yield cand
    if q.joins is not None:
        for i, j in enumerate(q.joins):
            if j.kind != "INNER":
                yield r(q, joins=q.joins[:i] + (Join("INNER", j.on),) + q.joins[i + 1:])
            if isinstance(j.on, And):
                yield r(q, joins=q.joins[:i] + (Join(j.kind, j.on.items[0]),) + q.joins[i + 1:])
        if all(j.kind == "INNER" for j in q.joins) and all(not isinstance(j.on, And) for j in q.joins):
            yield r(q, joins=None, joinconds=tuple(j.on for j in q.joins))
    # Select items.
    if len(q.items) > 1:
        for i in range(len(q.items)):
            if q.group and isinstance(q.items[i], Col) and not any(has_agg(x) for x in q.items if x is not q.items[i]
                                                                   and not isinstance(x, Star)):
                continue
            items = q.items[:i] + q.items[i + 1:]
            order = []
            for o in q.order:
                if isinstance(o.target, int):
                    if o.target == i + 1:
                        continue
                    order.append(OrderItem(o.target - 1 if o.target > i + 1 else o.target, o.desc))
                else:
                    order.append(o)
            yield r(q, items=items, order=tuple(order))
    for i, item in enumerate(q.items):
        if isinstance(item, Star):
            continue
        for v in _expr_variants(item):
            if q.group and columns_outside_aggs(v) and not has_agg(v) and \
                    any(c not in q.group for c in columns_outside_aggs(v)):
                continue
            yield r(q, items=q.items[:i] + (v,) + q.items[i + 1:])
        if isinstance(item, Bin) and has_agg(item):
            for side in (item.left, item.right):
                if has_agg(side):
                    yield r(q, items=q.items[:i] + (side,) + q.items[i + 1:])
    # Group columns no item, order or having names.
    if len(q.group) > 1:
        for g in q.group:
            named = any(g in columns_outside_aggs(i) for i in q.items if not isinstance(i, Star))
            named = named or any(o.target == g for o in q.order)
            if q.having is not None and g.ref in q.having.refs():
                named = True
            if not named:
                yield r(q, group=tuple(x for x in q.group if x != g))


def _mentions_other(q):
    refs = {t.ref for t in q.tables}
    used = set()
    for i in q.items:
        used |= i.refs()
    for c in (q.where, q.having):
        if c is not None:
            used |= c.refs()
    for c in q.joinconds:
        used |= c.refs()
    if q.joins:
        for j in q.joins:
            used |= j.on.refs()
    for g in q.group:
        used |= g.refs()
    for o in q.order:
        if not isinstance(o.target, int):
            used |= o.target.refs()
    return not used <= refs



# ---------------------------------------------------------------------------------
# The same statement with every comparison of two varying sides written the other way
# round (a < b as b > a): SQL's answer is the same, so the driver's must be too.

_MIRRORED = {"<": ">", ">": "<", "<=": ">=", ">=": "<=", "=": "=", "<>": "<>", "!=": "!="}


def _mirror_cond(c):
    if isinstance(c, Cmp):
        if c.left.refs() and c.right.refs():
            return Cmp(c.right, _MIRRORED[c.op], c.left), True
        return c, False
    if isinstance(c, Not):
        inner, changed = _mirror_cond(c.inner)
        return Not(inner), changed
    if isinstance(c, (And, Or)):
        items, changed = [], False
        for i in c.items:
            m, ch = _mirror_cond(i)
            items.append(m)
            changed = changed or ch
        return type(c)(tuple(items)), changed
    return c, False


def mirrored(q):
    """q with its comparisons of two varying sides written the other way round, or
    None when it has none."""
    changed = False

    def m(c):
        nonlocal changed
        if c is None:
            return None
        out, ch = _mirror_cond(c)
        changed = changed or ch
        return out
    where = m(q.where)
    joinconds = tuple(m(c) for c in q.joinconds)
    joins = None if q.joins is None else tuple(Join(j.kind, m(j.on)) for j in q.joins)
    if not changed:
        return None
    return dataclasses.replace(q, where=where, joinconds=joinconds, joins=joins)


def own_class_comparison_in_join(q):
    """True when a condition of a statement over several classes compares two fields
    of one class."""
    if len(q.tables) < 2:
        return False

    def walk(c):
        if isinstance(c, Cmp):
            return isinstance(c.left, Col) and isinstance(c.right, Col) and c.left.ref == c.right.ref
        if isinstance(c, Not):
            return walk(c.inner)
        if isinstance(c, (And, Or)):
            return any(walk(i) for i in c.items)
        return False
    conds = [q.where] + list(q.joinconds) + [j.on for j in q.joins or ()]
    return any(c is not None and walk(c) for c in conds)
