/*
 * Writes a parse tree as one line of text by walking it recursively from the statement node down.
 * sqlDumpTree starts a fresh dumper, whose statement method picks the writer for the statement
 * kind; that writer goes on to the names, conditions and expressions below it. The methods append
 * to one shared string, so the order of the calls is the order of the text. Chains of operators
 * are flattened by one common loop, while nested expressions and conditions share a depth counter
 * that cuts the walk off at sqlDumpMaxDepth. The tree itself is only read.
 */
#include "odbc/sql/sqltreedump.h"

#include <cstdio>
#include <vector>

namespace {

class dumper {
 public:
  std::string out;

  void text(sqlText t) {
    // A null text and an empty one are told apart here: null is written as a word, the empty text
    // as nothing at all.
    if (t.isNull()) {
      out += "null";
      return;
    }
    // The view spans the stored length, so a NUL byte inside the text does not end the loop and
    // comes out as \x00.
    for (char ch : t.view()) {
      // Where plain char is signed, a byte such as 0xE4 is negative; without the cast %02X would
      // print it sign-extended as FFFFFFE4 instead of E4.
      auto c = static_cast<unsigned char>(ch);
      if (c >= 32 && c < 127) {
        out.push_back(ch);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
    }
  }
  void quotedName(sqlText t) {
    out.push_back('"');
    text(t);
    out.push_back('"');
  }
  void number(double v) {
    // Seventeen significant digits tell any two different doubles apart, so 0.1 comes out as
    // 0.10000000000000001 while a stored integer such as 5 stays 5. The longest finite result,
    // with sign, point and a three-digit exponent, takes 24 characters and fits the buffer.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
  }

  void literal(const sqlLiteral* l) {
    switch (l->kind) {
      case sqlLiteralKind::number: number(l->number); break;
      case sqlLiteralKind::quoted: text(l->text); break;
      case sqlLiteralKind::column: out += "col:"; text(l->text); break;
      case sqlLiteralKind::null: out += "NULL"; break;
      case sqlLiteralKind::parameter: out += "?" + std::to_string(l->parameterNumber); break;
    }
  }
  // A null head is an empty list and gives []. Since lists are held reversed, IN (1, 2) is written
  // as [2, 1].
  void literals(const sqlLiteral* l) {
    out += "[";
    for (bool first = true; l != nullptr; l = l->next, first = false) {
      if (!first) out += ", ";
      literal(l);
    }
    out += "]";
  }

  // Chains (a - b + c, a * b / c, OR and AND levels) can be as long as the
  // statement: they are walked with loops, only parentheses nest.
  template <class Node, class Left, class Open, class Right>
  void chain(const Node* head, Left left, Open open, Right right) {
    // Collected from the head leftwards, so nodes.back() is the operand written first in the
    // statement. The head must not be null, or back() would be called on an empty vector.
    std::vector<const Node*> nodes;
    for (const Node* n = head; n != nullptr; n = left(n)) nodes.push_back(n);
    // Only the last node has no left part, so this writes one opening per operator, the outermost
    // first. For a - b + c the nodes are c, b, a and the openings are add(sub(.
    for (const Node* n : nodes)
      if (left(n) != nullptr) out += open(n);
    right(nodes.back());
    // Goes back towards the head and closes one bracket per operand: after a come b and c, which
    // gives add(sub(col:a, col:b), col:c). The index is unsigned, so it is tested before it is
    // decremented; with a single node the loop does not run.
    for (std::size_t i = nodes.size() - 1; i-- > 0;) {
      out += ", ";
      right(nodes[i]);
      out += ")";
    }
  }

  // Depth of nested expressions and conditions being written.
  int depth = 0;
  // Holds one level of depth for as long as the object lives. The destructor gives the level back
  // on every return path, so neighbours in a list start from the same depth. A copy would lower
  // the counter without having raised it, hence no copying.
  struct nest {
    dumper& d;
    explicit nest(dumper& owner) : d(owner) { ++d.depth; }
    ~nest() { --d.depth; }
    nest(const nest&) = delete;
    nest& operator=(const nest&) = delete;
  };

  // Terms, factors and primaries are reached only through here, so this one check bounds their
  // recursion too. The outermost expression of a chain of nested ones may start at depth 0 or,
  // inside a condition, deeper; at depth 200 only the dots are written. The check stands before
  // the nest object, so a cut-off level is not counted.
  void expression(const sqlExpression* e) {
    if (depth >= sqlDumpMaxDepth) {
      out += "...";
      return;
    }
    nest level(*this);
    // Returns before the chain is walked, so the term of such a node is not read.
    if (e->isNull) {
      out += "NULL";
      return;
    }
    // The opening is asked for only on nodes with a left part, so the operator none of the first
    // term does not reach this test and is not taken for a minus.
    chain(
        e, [](const sqlExpression* n) { return n->left; },
        [](const sqlExpression* n) { return n->op == sqlAddOp::plus ? "add(" : "sub("; },
        [this](const sqlExpression* n) { term(n->term); });
  }
  void expressions(const sqlExpression* e) {
    for (bool first = true; e != nullptr; e = e->next, first = false) {
      if (!first) out += ", ";
      expression(e);
    }
  }
  void term(const sqlTerm* t) {
    chain(
        t, [](const sqlTerm* n) { return n->left; },
        [](const sqlTerm* n) { return n->op == sqlMulOp::multiply ? "mul(" : "div("; },
        [this](const sqlTerm* n) { factor(n->factor); });
  }
  void factor(const sqlFactor* f) {
    if (f->sign == sqlSign::none) {
      primary(f->primary);
      return;
    }
    out += f->sign == sqlSign::minus ? "neg(" : "pos(";
    primary(f->primary);
    out += ")";
  }
  void primary(const sqlPrimary* p) {
    switch (p->kind) {
      case sqlPrimaryKind::number:
      case sqlPrimaryKind::quoted:
      case sqlPrimaryKind::column:
        literal(p->literal);
        break;
      case sqlPrimaryKind::parameter:
        out += "?" + std::to_string(p->parameterNumber);
        break;
      // Grouping written in the statement stays visible, and the call adds a level of depth: a -
      // (b - c) gives sub(col:a, paren(sub(col:b, col:c))).
      case sqlPrimaryKind::nested:
        out += "paren(";
        expression(p->nested);
        out += ")";
        break;
      case sqlPrimaryKind::function:
        call(p->call);
        break;
    }
  }
  void call(const sqlFunctionCall* f) {
    if (f->kind == sqlCallKind::scalar) {
      out += "fn:";
      text(f->name);
      out += "(";
      // Each argument is a nested expression one level deeper. The list is reversed, so f(a, b) is
      // written as fn:f(col:b, col:a).
      expressions(f->arguments);
      out += ")";
      return;
    }
    // Indexed by the value of sqlAggregate, so the order must follow that enum. A new aggregate
    // needs both an entry here and a higher bound than 5 in the next line, otherwise it is written
    // as "?".
    static const char* const names[] = {"?", "avg", "max", "min", "sum", "count"};
    out += names[static_cast<int>(f->aggregate) <= 5 ? static_cast<int>(f->aggregate) : 0];
    out += "(";
    // COUNT(*) has a null argument, which expression would dereference, so it must be handled
    // apart.
    if (f->kind == sqlCallKind::countStar) {
      out += "*";
    } else {
      if (f->kind == sqlCallKind::distinctColumn) out += "distinct ";
      expression(f->arguments);
    }
    out += ")";
  }

  // Uses the same depth counter as expression: in WHERE a = 1 the condition is entered at depth 0
  // and its two operands at depth 1. The hasLeft flag, not the pointer alone, decides whether the
  // chain goes on to the left.
  void condition(const sqlOrLevel* o) {
    if (depth >= sqlDumpMaxDepth) {
      out += "...";
      return;
    }
    nest level(*this);
    chain(
        o, [](const sqlOrLevel* n) { return n->hasLeft ? n->left : nullptr; },
        [](const sqlOrLevel*) { return "or("; },
        [this](const sqlOrLevel* n) { andLevel(n->right); });
  }
  void andLevel(const sqlAndLevel* a) {
    chain(
        a, [](const sqlAndLevel* n) { return n->hasLeft ? n->left : nullptr; },
        [](const sqlAndLevel*) { return "and("; },
        [this](const sqlAndLevel* n) { notLevel(n->right); });
  }
  // The negation wraps whatever the primary writes, so NOT (a = 1) gives not({cmp(col:a = 1)}).
  void notLevel(const sqlNotLevel* n) {
    if (n->negate) out += "not(";
    if (n->primary->isPredicate) {
      predicate(n->primary->predicate);
    } else {
      out += "{";
      condition(n->primary->nested);
      out += "}";
    }
    if (n->negate) out += ")";
  }
  // The pointers are tried in turn and the first one set decides the form; a node with none set
  // adds nothing to the text.
  void predicate(const sqlPredicate* p) {
    if (const sqlComparison* c = p->comparison) {
      // Indexed by the value of sqlCompareOp, which starts at 1; entry 0 serves for values out of
      // range.
      static const char* const ops[] = {"?", "<", ">", "=", "<>", ">=", "<=", "*=", "=*"};
      out += "cmp(";
      expression(c->left);
      out += " ";
      auto op = static_cast<unsigned>(c->op);
      out += ops[op <= 8 ? op : 0];
      out += " ";
      expression(c->right);
      out += ")";
    } else if (const sqlBetween* b = p->between) {
      out += b->negated ? "not-between(" : "between(";
      expression(b->tested);
      out += ", ";
      expression(b->low);
      out += ", ";
      expression(b->high);
      out += ")";
    } else if (const sqlIn* in = p->in) {
      out += in->negated ? "not-in(" : "in(";
      expression(in->tested);
      out += ", ";
      literals(in->literals);
      out += ")";
    } else if (const sqlLike* l = p->like) {
      out += l->negated ? "not-like(" : "like(";
      text(l->column);
      out += ", ";
      literal(l->pattern);
      out += ")";
    } else if (const sqlIsNull* is = p->isNull) {
      out += is->notNull ? "isnotnull(" : "isnull(";
      text(is->column);
      out += ")";
    } else if (const sqlRelation* r = p->relation) {
      if (r->negated) out += "not-";
      out += r->child ? "child(" : "parent(";
      text(r->table);
      out += ")";
    } else if (const sqlOuterJoin* oj = p->outerJoin) {
      // The number after # is the place in the FROM order counted from 0, so a class b written
      // second gives outer(b#1, ...).
      out += "outer(";
      text(oj->table);
      out += "#" + std::to_string(oj->tablePlace) + ", ";
      condition(oj->on);
      out += ")";
    }
  }

  void names(const sqlNameCell* c) {
    out += "[";
    for (bool first = true; c != nullptr; c = c->next, first = false) {
      if (!first) out += ", ";
      text(c->name);
    }
    out += "]";
  }

  // The item and table lists are written even when empty, while the other parts appear only when
  // present. The INSERT form with a SELECT uses this method too.
  void select(const sqlSelectNode* s) {
    out += "select(";
    if (s->quantifier == sqlQuantifier::all) out += "quant=all ";
    if (s->quantifier == sqlQuantifier::distinct) out += "quant=distinct ";
    out += "items=[";
    for (const sqlSelectItem* i = s->items; i != nullptr; i = i->next) {
      if (i != s->items) out += ", ";
      if (i->star) {
        out += "star";
        if (!i->qualifier.isNull()) {
          out += "(";
          text(i->qualifier);
          out += ")";
        }
      } else {
        out += "expr(";
        expression(i->expression);
        out += ")";
      }
    }
    out += "] tables=[";
    for (const sqlTableRef* t = s->tables; t != nullptr; t = t->next) {
      if (t != s->tables) out += ", ";
      out += "table(";
      text(t->name);
      out += " alias=";
      // The quotes keep an alias that was not written visible, as alias="".
      quotedName(t->alias);
      out += ")";
    }
    out += "]";
    if (s->condition != nullptr) {
      out += " where=";
      condition(s->condition);
    }
    if (s->grouping != nullptr) {
      out += " group=";
      names(s->grouping->columns);
      if (s->grouping->having != nullptr) {
        out += " having=";
        condition(s->grouping->having);
      }
    }
    if (s->ordering != nullptr) {
      out += " order=[";
      for (const sqlOrderItem* o = s->ordering; o != nullptr; o = o->next) {
        if (o != s->ordering) out += ", ";
        // With an expression set the column text is null and would be written as the word null, so
        // the expression is tested first.
        if (o->expression != nullptr) {
          expression(o->expression);
        } else {
          text(o->column);
        }
        if (o->direction == sqlDirection::asc) out += " asc";
        if (o->direction == sqlDirection::desc) out += " desc";
      }
      out += "]";
    }
    if (s->forUpdate) out += " forupdate";
    out += ")";
  }

  // A zero length or scale is left out: code 5 with length 20 and scale 0 gives type(5 len=20).
  void dataType(const sqlDataType* d) {
    out += "type(" + std::to_string(d->code);
    if (d->length != 0) out += " len=" + std::to_string(d->length);
    if (d->scale != 0) out += " scale=" + std::to_string(d->scale);
    out += ")";
  }
  void columnSpecs(const sqlColumnSpec* c) {
    out += "[";
    for (const sqlColumnSpec* s = c; s != nullptr; s = s->next) {
      if (s != c) out += ", ";
      text(s->name);
      out += " ";
      dataType(s->type);
    }
    out += "]";
  }
  // Serves both UPDATE forms. Which of the condition and the cursor appears depends on the fields
  // that are set, not on the word passed in.
  void update(const char* kind, const sqlUpdateNode* u) {
    out += kind;
    out += "(";
    text(u->table);
    out += " set=[";
    for (const sqlSetItem* i = u->items; i != nullptr; i = i->next) {
      if (i != u->items) out += ", ";
      text(i->column);
      out += "=";
      expression(i->value);
    }
    out += "]";
    if (u->condition != nullptr) {
      out += " where=";
      condition(u->condition);
    }
    if (!u->cursor.isNull()) {
      out += " cursor=";
      text(u->cursor);
    }
    out += ")";
  }

  // Each case reads only the field that belongs to its kind, as the others are not set. There is
  // no default branch, so a new kind writes nothing until it gets a case.
  void statement(const sqlStatementNode* s) {
    switch (s->kind) {
      case sqlStatementKind::select:
        select(s->select);
        break;
      case sqlStatementKind::createTable: {
        const sqlCreateTableNode* c = s->createTable;
        out += "createtable(";
        text(c->name);
        out += " elements=[";
        for (const sqlTableElement* e = c->elements; e != nullptr; e = e->next) {
          if (e != c->elements) out += ", ";
          // A null column marks a UNIQUE constraint and must be tested before the spec is reached
          // through it.
          if (e->column == nullptr) {
            out += "unique";
            names(e->unique);
          } else {
            text(e->column->spec->name);
            out += " ";
            dataType(e->column->spec->type);
            out += " c=" + std::to_string(e->column->constraint);
          }
        }
        out += "]";
        if (c->connections != nullptr) {
          out += " connections=";
          names(c->connections);
        }
        out += ")";
        break;
      }
      case sqlStatementKind::createIndex: {
        const sqlCreateIndexNode* c = s->createIndex;
        out += "createindex(";
        if (c->caseSensitive) out += "case ";
        if (c->unique) out += "unique ";
        text(c->index);
        out += " on ";
        text(c->table);
        out += " [";
        for (const sqlIndexColumn* i = c->columns; i != nullptr; i = i->next) {
          if (i != c->columns) out += ", ";
          text(i->name);
          if (i->ascending) out += " asc";
        }
        out += "])";
        break;
      }
      case sqlStatementKind::deleteRows:
        out += "delete(";
        text(s->deleteRows->table);
        if (s->deleteRows->condition != nullptr) {
          out += " where=";
          condition(s->deleteRows->condition);
        }
        out += ")";
        break;
      case sqlStatementKind::dropIndex:
        out += "dropindex(";
        text(s->dropIndex);
        out += ")";
        break;
      case sqlStatementKind::dropTable:
        out += "droptable(";
        text(s->dropTable);
        out += ")";
        break;
      case sqlStatementKind::insert: {
        const sqlInsertNode* i = s->insert;
        out += "insert(";
        text(i->table);
        if (i->columns != nullptr) {
          out += " columns=";
          names(i->columns);
        }
        // The flag chooses the form, so an empty VALUES list still shows as values=[].
        if (i->fromSelect) {
          out += " ";
          select(i->select);
        } else {
          out += " values=";
          literals(i->values);
        }
        out += ")";
        break;
      }
      case sqlStatementKind::updateSearched:
        update("update", s->updateSearched);
        break;
      case sqlStatementKind::updatePositioned:
        update("updatecursor", s->updatePositioned);
        break;
      case sqlStatementKind::alterTable:
        out += "altertable(";
        text(s->alterTable->table);
        out += s->alterTable->single ? " add " : " addlist ";
        columnSpecs(s->alterTable->columns);
        out += ")";
        break;
      case sqlStatementKind::procedureCall: {
        const sqlProcedureCallNode* p = s->procedureCall;
        out += "call(";
        text(p->name);
        if (p->arguments != nullptr) {
          out += " args=[";
          expressions(p->arguments);
          out += "]";
        }
        if (!p->returnColumn.isNull()) {
          out += " return=";
          text(p->returnColumn);
        }
        out += ")";
        break;
      }
    }
  }
};

}  // namespace

std::string sqlDumpTree(const sqlStatementNode* root) {
  // The root of an empty parse tree is null, and statement would dereference it.
  if (root == nullptr) return "(none)";
  dumper d;
  d.statement(root);
  return d.out;
}
