/*
 * Parses the text of one SQL statement into a tree of nodes by recursive descent. All tokens are
 * read first, which also pairs the parentheses and measures how deep they nest; the grammar
 * methods then walk the token array from left to right with some look-ahead and never step back.
 * Nodes and joined names come from one pool, which moves into the resulting tree on success.
 * Comma-separated lists are pushed at the head, so they hold their last element first. Any error
 * throws parseStop, which the entry point turns into a failure reason and a text position; deeply
 * nested texts run the grammar on a separate thread with a larger stack.
 */
#include "odbc/sql/sqlparse.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <vector>

#include "odbc/sql/sqllex.h"

namespace {

// Texts of the error hook.
constexpr const char* hookParseError = "parse error";
// Reported both for a text with more open parentheses than maxNesting and for a parse thread that
// could not be started.
constexpr const char* hookStackOverflow = "parser stack overflow";
// LIKE and IS [NOT] NULL test a plain column; this is the reason given when the left side is
// anything else, such as a+1 or a parenthesised column.
constexpr const char* hookBadColumn = "pBad column reference";
// Raised for a star argument outside COUNT, and for DISTINCT over anything but a plain column.
constexpr const char* hookBadAggregate = "pBad aggregate argument";
constexpr const char* hookOutOfRange = "number out of range";
// Raised when the optional side of an outer join is itself a join instead of a single table.
constexpr const char* hookBadOuterJoin = "pBad outer join";

// Ends the parse at once; caught by sqlParser::parse only.
struct parseStop {
  // One of the hook texts above; these are string literals, so the pointer stays valid while the
  // exception travels, also from the parse thread to the caller.
  const char* reason;
  std::size_t position;
};

// scan() has to run once before statementText(), because the token access methods and fail() index
// tokens_ and count on the end token being there. deepest() is meaningful from that point on,
// parameters() after the grammar has run.
class parser {
 public:
  // The pool is held by reference and must outlive the parser; token texts and nodes are both
  // allocated from it.
  parser(std::string_view text, sqlParsePool& pool) : text_(text), pool_(pool) {}

  // Scans the whole text; the tokens end with one end token.
  void scan() {
    sqlLexer lexer(text_, pool_);
    // Token indexes of the parentheses still open, innermost last.
    std::vector<std::size_t> open;
    for (;;) {
      sqlToken t;
      int code = lexer.lex(t);
      if (code == sqlLexOutOfRange) throw parseStop{hookOutOfRange, t.position};
      if (code <= 0) {
        // The end token is built afresh, placed just past the text, so an error at the end reports
        // the text size as its position.
        t = sqlToken();
        t.code = sqlTok::end;
        t.position = text_.size();
        tokens_.push_back(t);
        break;
      }
      if (code == sqlTok::lparen) {
        // The size before the push below is the index this token is about to get.
        open.push_back(tokens_.size());
        // Checked while scanning, so a text nested too deeply is refused before any grammar method
        // recurses into it.
        if (open.size() > static_cast<std::size_t>(sqlParser::maxNesting))
          throw parseStop{hookStackOverflow, t.position};
        // The peak, not the current depth: "((a)) + (b)" gives 2.
        if (open.size() > deepest_) deepest_ = open.size();
      } else if (code == sqlTok::rparen && !open.empty()) {
        // A closing parenthesis without a partner is left out here and is for the grammar to
        // reject. For a matched one the table grows to cover both indexes, with 0 for the tokens
        // between that open nothing.
        closing_.resize(tokens_.size() + 1, 0);
        closing_[open.back()] = tokens_.size();
        open.pop_back();
      }
      tokens_.push_back(t);
    }
    // Covers the tokens after the last matched parenthesis, so closing_ can be indexed with any
    // token index. Parentheses never closed keep 0.
    closing_.resize(tokens_.size(), 0);
  }

  // The statement must use up the whole text: tokens left over after a complete statement fail the
  // parse at the first of them.
  sqlStatementNode* statementText() {
    sqlStatementNode* s = statement();
    if (code() != sqlTok::end) fail();
    return s;
  }

  int parameters() const { return parameters_; }
  // The most parentheses open at once.
  std::size_t deepest() const { return deepest_; }

 private:
  // ------------------------------------------------------------------ tokens
  int code(std::size_t ahead = 0) const {
    // Look-ahead past the last token reads as the end token, so callers can test several tokens
    // ahead without checking the size.
    std::size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i].code : sqlTok::end;
  }
  const sqlToken& token() const { return tokens_[pos_]; }
  // The end token is never consumed, which keeps pos_ a valid index at all times. The returned
  // reference stays valid while the grammar runs, as tokens_ no longer changes after scan().
  const sqlToken& take() {
    const sqlToken& t = tokens_[pos_];
    if (t.code != sqlTok::end) ++pos_;
    return t;
  }
  bool accept(int c) {
    if (code() != c) return false;
    take();
    return true;
  }
  const sqlToken& expect(int c) {
    if (code() != c) fail();
    return take();
  }
  // Reports the current, not yet consumed token. Checks made after a construct has been read
  // therefore point at the token following it.
  [[noreturn]] void fail(const char* reason = hookParseError) const {
    throw parseStop{reason, tokens_[pos_].position};
  }

  // Callers set just the fields that differ from the defaults; plainColumn(), for one, relies on
  // left being null in a new node.
  template <class T>
  T* make() {
    return pool_.make<T>();
  }
  // Needed for names put together in a local string, which is gone when the method returns. Single
  // names use the token's text directly, as that is already in the pool.
  sqlText text(std::string_view s) { return pool_.copyText(s); }

  // ------------------------------------------------------------------ names
  // name → IDENT | HASHNAME
  sqlText name() {
    if (code() == sqlTok::ident || code() == sqlTok::hashName) return take().text;
    fail();
  }
  sqlText identifier() { return expect(sqlTok::ident).text; }
  // dotted-name → IDENT DOT dotted-name | name: the names joined by points.
  sqlText columnReference() {
    // For a.b.c the loop takes "a." and "b." and name() takes c, giving "a.b.c". A number-sign
    // name can stand only in last place, because the loop continues only on an identifier. After a
    // trailing point name() fails.
    std::string joined;
    while (code() == sqlTok::ident && code(1) == sqlTok::dot) {
      joined.append(take().text.view());
      take();
      joined.push_back('.');
    }
    joined.append(name().view());
    return text(joined);
  }
  // table-name → IDENT | owner-name DOT IDENT
  sqlText tableName() {
    // Takes at most one owner: for a.b.c it returns "a.b" and leaves ".c" to the caller.
    sqlText first = identifier();
    if (code() != sqlTok::dot) return first;
    take();
    std::string joined(first.view());
    joined.push_back('.');
    joined.append(identifier().view());
    return text(joined);
  }
  // table-reference → table-name as-option alias-option
  sqlTableRef* tableReference() {
    auto* t = make<sqlTableRef>();
    t->name = tableName();
    accept(sqlTok::as);
    // An absent alias is stored as an empty text; outerJoinCondition() tests its length to choose
    // between alias and table name.
    t->alias = code() == sqlTok::ident ? take().text : text("");
    return t;
  }

  // ------------------------------------------------------------------ literals
  sqlLiteral* numberLiteral(bool negative) {
    // Integer and real literals both end up as a double. The sign is applied here only for
    // literal(); in an expression the number stays positive and factor() records the sign in its
    // own node.
    auto* l = make<sqlLiteral>();
    l->kind = sqlLiteralKind::number;
    const sqlToken& t = take();
    double v = t.code == sqlTok::intNum ? static_cast<double>(t.integer) : t.real;
    l->number = negative ? -v : v;
    return l;
  }
  bool atNumber() const { return code() == sqlTok::intNum || code() == sqlTok::realNum; }
  // literal → string-literal | number | sign number
  sqlLiteral* literal() {
    if (code() == sqlTok::quoted) {
      auto* l = make<sqlLiteral>();
      l->kind = sqlLiteralKind::quoted;
      l->text = take().text;
      return l;
    }
    if (atNumber()) return numberLiteral(false);
    // A sign is allowed before a number only, so -'a' fails at the quoted text.
    if (code() == sqlTok::plus || code() == sqlTok::minus) {
      bool negative = take().code == sqlTok::minus;
      if (!atNumber()) fail();
      return numberLiteral(negative);
    }
    fail();
  }
  // Markers are numbered 1, 2, 3 in the order of the text. That holds because tokens are consumed
  // strictly left to right and no marker is parsed twice.
  std::uint16_t nextParameter() {
    // The front end refuses more markers than a 16-bit count holds before parsing;
    // this bound only keeps the numbering honest for other callers.
    if (parameters_ >= UINT16_MAX) fail();
    return static_cast<std::uint16_t>(++parameters_);
  }

  // ------------------------------------------------------------------ expressions
  // expression → term | expression sign term
  sqlExpression* expression() {
    // Builds a left-leaning chain whose top node holds the last operator: a - b - c gives a node
    // (-, c) whose left is (-, b), whose left is a. It so reads as (a - b) - c.
    auto* e = make<sqlExpression>();
    e->term = term();
    while (code() == sqlTok::plus || code() == sqlTok::minus) {
      auto* next = make<sqlExpression>();
      next->op = take().code == sqlTok::plus ? sqlAddOp::plus : sqlAddOp::minus;
      next->term = term();
      next->left = e;
      e = next;
    }
    return e;
  }
  // term → factor | term multiplying-operator factor
  sqlTerm* term() {
    // Same left-leaning shape as expression(): a / b * c is (a / b) * c. Terms sit below
    // expressions, so multiplication and division bind tighter than addition and subtraction.
    auto* t = make<sqlTerm>();
    t->factor = factor();
    while (code() == sqlTok::star || code() == sqlTok::slash) {
      auto* next = make<sqlTerm>();
      next->op = take().code == sqlTok::star ? sqlMulOp::multiply : sqlMulOp::divide;
      next->factor = factor();
      next->left = t;
      t = next;
    }
    return t;
  }
  // factor → sign primary | primary
  sqlFactor* factor() {
    auto* f = make<sqlFactor>();
    // One sign at most: in "- - 5" the second minus reaches primary(), which fails.
    if (code() == sqlTok::plus || code() == sqlTok::minus)
      f->sign = take().code == sqlTok::plus ? sqlSign::plus : sqlSign::minus;
    f->primary = primary();
    return f;
  }
  // The first token alone selects the kind. Aggregates share the function kind with scalar calls;
  // the call node's own kind tells them apart.
  sqlPrimary* primary() {
    auto* p = make<sqlPrimary>();
    int c = code();
    if (c == sqlTok::intNum || c == sqlTok::realNum) {
      p->kind = sqlPrimaryKind::number;
      p->literal = numberLiteral(false);
    } else if (c == sqlTok::quoted) {
      p->kind = sqlPrimaryKind::quoted;
      p->literal = literal();
    } else if (c == sqlTok::ident || c == sqlTok::hashName) {
      p->kind = sqlPrimaryKind::column;
      p->literal = make<sqlLiteral>();
      p->literal->kind = sqlLiteralKind::column;
      // Column names are stored as a literal of kind column, the place where plainColumnText()
      // reads them back.
      p->literal->text = columnReference();
    } else if (c == sqlTok::param) {
      take();
      p->kind = sqlPrimaryKind::parameter;
      p->parameterNumber = nextParameter();
    } else if (sqlTok::isFunction(c)) {
      p->kind = sqlPrimaryKind::function;
      p->call = scalarCall();
    } else if (sqlTok::isAggregate(c)) {
      p->kind = sqlPrimaryKind::function;
      p->call = aggregateCall();
    } else if (c == sqlTok::lparen) {
      take();
      p->kind = sqlPrimaryKind::nested;
      p->nested = expression();
      expect(sqlTok::rparen);
    } else {
      fail();
    }
    return p;
  }
  // expression-list → expression-list COMMA expression | expression (reversed)
  sqlExpression* expressionList() {
    // f(a, b, c) yields the chain c, b, a. At least one expression is required, so callers that
    // allow an empty list must test for it first.
    sqlExpression* head = expression();
    while (accept(sqlTok::comma)) {
      sqlExpression* e = expression();
      e->next = head;
      head = e;
    }
    return head;
  }
  sqlFunctionCall* scalarCall() {
    auto* f = make<sqlFunctionCall>();
    // For a function keyword the token text is the engine function's name, which may differ from
    // the word in the statement.
    f->name = take().text;
    f->kind = sqlCallKind::scalar;
    expect(sqlTok::lparen);
    f->arguments = expressionList();
    expect(sqlTok::rparen);
    return f;
  }
  // True for a bare column reference: no operator on either level, no sign and no parentheses,
  // since (a) is a nested primary. plainColumnText() may be called only after this returned true,
  // as it follows the same pointers unchecked.
  static bool plainColumn(const sqlExpression* e) {
    return e->left == nullptr && e->term->left == nullptr &&
           e->term->factor->sign == sqlSign::none &&
           e->term->factor->primary->kind == sqlPrimaryKind::column;
  }
  static sqlText plainColumnText(const sqlExpression* e) {
    return e->term->factor->primary->literal->text;
  }
  sqlFunctionCall* aggregateCall() {
    auto* f = make<sqlFunctionCall>();
    // Relies on the token codes avg to count (385 to 389) being in the same order as the
    // enumerators from 1 on: SUM is 388 - 385 + 1 = 4. Reordering either list breaks the mapping.
    f->aggregate = static_cast<sqlAggregate>(take().code - sqlTok::avg + 1);
    expect(sqlTok::lparen);
    sqlQuantifier q = quantifierOption();
    if (code() == sqlTok::star) {
      take();
      expect(sqlTok::rparen);
      if (f->aggregate != sqlAggregate::count) fail(hookBadAggregate);
      f->kind = sqlCallKind::countStar;
      return f;
    }
    f->arguments = expression();
    expect(sqlTok::rparen);
    // ALL and no quantifier give the same result, a call on any expression; DISTINCT narrows the
    // argument to a plain column, so COUNT(DISTINCT a + 1) is refused.
    if (q == sqlQuantifier::distinct) {
      if (!plainColumn(f->arguments)) fail(hookBadAggregate);
      f->kind = sqlCallKind::distinctColumn;
    } else {
      f->kind = sqlCallKind::expression;
    }
    return f;
  }
  sqlQuantifier quantifierOption() {
    if (accept(sqlTok::all)) return sqlQuantifier::all;
    if (accept(sqlTok::distinct)) return sqlQuantifier::distinct;
    return sqlQuantifier::none;
  }

  // ------------------------------------------------------------------ conditions
  sqlOrLevel* searchCondition() {
    // Left-leaning like expression(): in x OR y OR z the top level has z on its right and the rest
    // on its left. The first level has no left part, which hasLeft being unset tells. AND binds
    // tighter because each operand is a whole booleanTerm().
    auto* o = make<sqlOrLevel>();
    o->right = booleanTerm();
    while (accept(sqlTok::orKw)) {
      auto* next = make<sqlOrLevel>();
      next->right = booleanTerm();
      next->hasLeft = true;
      next->left = o;
      o = next;
    }
    return o;
  }
  sqlAndLevel* booleanTerm() {
    auto* a = make<sqlAndLevel>();
    a->right = booleanFactor();
    while (accept(sqlTok::andKw)) {
      auto* next = make<sqlAndLevel>();
      next->right = booleanFactor();
      next->hasLeft = true;
      next->left = a;
      a = next;
    }
    return a;
  }
  sqlNotLevel* booleanFactor() {
    auto* n = make<sqlNotLevel>();
    // Takes a single NOT: a second one directly after it reaches primary() and fails. A NOT in
    // front of IN, LIKE or BETWEEN comes after the tested expression and is handled in
    // predicate().
    n->negate = accept(sqlTok::notKw);
    n->primary = booleanPrimary();
    return n;
  }
  // Whether the parenthesis at the current token opens a parenthesised condition
  // (rather than an expression of a predicate): decided by the token after its
  // closing parenthesis.
  bool parenthesisedCondition() const {
    // 0 can stand for "none" because a closing parenthesis always has its opening one before it
    // and so is never token 0.
    std::size_t close = closing_[pos_];
    if (close == 0) return true;  // unbalanced: fails either way
    // In "(a + b) > 3" the token after the parenthesis is ">", so it opens an expression; in "(a =
    // 1) AND b = 2" it is AND, so it opens a condition. Any new operator that can follow an
    // expression in a predicate must be added to this list, or its parenthesised left side would
    // be read as a condition.
    switch (close + 1 < tokens_.size() ? tokens_[close + 1].code : sqlTok::end) {
      case sqlTok::lt: case sqlTok::gt: case sqlTok::eq: case sqlTok::ne:
      case sqlTok::ge: case sqlTok::le: case sqlTok::starEq: case sqlTok::eqStar:
      case sqlTok::plus: case sqlTok::minus: case sqlTok::star: case sqlTok::slash:
      case sqlTok::between: case sqlTok::notKw: case sqlTok::in: case sqlTok::like:
      case sqlTok::is:
        return false;
      default:
        return true;
    }
  }
  sqlConditionPrimary* booleanPrimary() {
    // Exactly one of nested and predicate is filled, and isPredicate says which.
    auto* cp = make<sqlConditionPrimary>();
    if (code() == sqlTok::lparen && parenthesisedCondition()) {
      take();
      cp->nested = searchCondition();
      expect(sqlTok::rparen);
      return cp;
    }
    cp->isPredicate = true;
    cp->predicate = predicate();
    return cp;
  }
  sqlPredicate* predicate() {
    auto* p = make<sqlPredicate>();
    int c = code();
    // The relation predicates have no tested expression in front, so they must be recognised
    // before expression() is called.
    if (c == sqlTok::childOf || c == sqlTok::parentOf || c == sqlTok::notChildOf ||
        c == sqlTok::notParentOf) {
      take();
      auto* r = make<sqlRelation>();
      r->child = c == sqlTok::childOf || c == sqlTok::notChildOf;
      r->negated = c == sqlTok::notChildOf || c == sqlTok::notParentOf;
      r->table = tableName();
      p->relation = r;
      return p;
    }
    sqlExpression* tested = expression();
    c = code();
    bool negated = false;
    if (c == sqlTok::notKw) {
      take();
      negated = true;
      c = code();
      // After this check negated can be true for BETWEEN, IN and LIKE only, which is why the
      // comparison and IS branches below do not look at it.
      if (c != sqlTok::between && c != sqlTok::in && c != sqlTok::like) fail();
    }
    switch (c) {
      case sqlTok::lt: case sqlTok::gt: case sqlTok::eq: case sqlTok::ne:
      case sqlTok::ge: case sqlTok::le: case sqlTok::starEq: case sqlTok::eqStar: {
        auto* cmp = make<sqlComparison>();
        cmp->left = tested;
        cmp->op = compareOp(take().code);
        cmp->right = expression();
        p->comparison = cmp;
        return p;
      }
      case sqlTok::between: {
        take();
        auto* b = make<sqlBetween>();
        b->tested = tested;
        b->negated = negated;
        // expression() stops at AND, so in "a BETWEEN 1 AND 2 AND b = 3" the first AND separates
        // the bounds and the second is left for booleanTerm().
        b->low = expression();
        expect(sqlTok::andKw);
        b->high = expression();
        p->between = b;
        return p;
      }
      case sqlTok::in: {
        take();
        auto* in = make<sqlIn>();
        in->tested = tested;
        in->negated = negated;
        expect(sqlTok::lparen);
        // The list takes literals only, no columns, expressions or parameter markers, and needs at
        // least one. IN (1, 2, 3) is stored as 3, 2, 1.
        in->literals = literal();
        while (accept(sqlTok::comma)) {
          sqlLiteral* l = literal();
          l->next = in->literals;
          in->literals = l;
        }
        expect(sqlTok::rparen);
        p->in = in;
        return p;
      }
      case sqlTok::like: {
        take();
        auto* l = make<sqlLike>();
        l->negated = negated;
        l->pattern = literal();
        // Tested after the pattern has been read, so a syntax error in the pattern is reported
        // first and the position given here is the token after it.
        if (!plainColumn(tested)) fail(hookBadColumn);
        l->column = plainColumnText(tested);
        p->like = l;
        return p;
      }
      case sqlTok::is: {
        take();
        auto* is = make<sqlIsNull>();
        // NOT NULL arrives from the lexer as one token, so there is no separate NOT to look for.
        if (accept(sqlTok::notNull)) {
          is->notNull = true;
        } else {
          expect(sqlTok::null);
        }
        if (!plainColumn(tested)) fail(hookBadColumn);
        is->column = plainColumnText(tested);
        p->isNull = is;
        return p;
      }
      default:
        fail();
    }
  }
  static sqlCompareOp compareOp(int c) {
    switch (c) {
      case sqlTok::lt: return sqlCompareOp::lt;
      case sqlTok::gt: return sqlCompareOp::gt;
      case sqlTok::eq: return sqlCompareOp::eq;
      case sqlTok::ne: return sqlCompareOp::ne;
      case sqlTok::ge: return sqlCompareOp::ge;
      case sqlTok::le: return sqlCompareOp::le;
      case sqlTok::starEq: return sqlCompareOp::starEq;
      // Stands for eqStar: predicate() passes in only the eight comparison codes.
      default: return sqlCompareOp::eqStar;
    }
  }
  sqlOrLevel* whereOption() { return accept(sqlTok::where) ? searchCondition() : nullptr; }

  // ------------------------------------------------------------------ SELECT
  sqlSelectItem* selectItem() {
    auto* item = make<sqlSelectItem>();
    if (code() == sqlTok::star) {
      take();
      item->star = true;
      return item;
    }
    // The star forms are recognised by look-ahead before anything is consumed. Left to
    // expression(), "t.*" would have its "t." taken by columnReference(), which then fails at the
    // star.
    if (code() == sqlTok::ident && code(1) == sqlTok::dot && code(2) == sqlTok::star) {
      item->star = true;
      item->qualifier = take().text;
      take();
      take();
      return item;
    }
    // The form with an owner: o.t.* gives the qualifier "o.t".
    if (code() == sqlTok::ident && code(1) == sqlTok::dot && code(2) == sqlTok::ident &&
        code(3) == sqlTok::dot && code(4) == sqlTok::star) {
      item->star = true;
      std::string q(take().text.view());
      take();
      q.push_back('.');
      q.append(take().text.view());
      take();
      take();
      item->qualifier = text(q);
      return item;
    }
    item->expression = expression();
    return item;
  }
  sqlNameCell* columnList() {
    auto* head = make<sqlNameCell>();
    head->name = columnReference();
    while (accept(sqlTok::comma)) {
      auto* cell = make<sqlNameCell>();
      cell->name = columnReference();
      cell->next = head;
      head = cell;
    }
    return head;
  }
  // The joined table of the join escape: operand join operand ON condition, where
  // further joins written after it take the join so far as their left operand
  // (a LEFT JOIN b ON x LEFT JOIN c ON y is (a LEFT JOIN b ON x) LEFT JOIN c ON y).
  // The optional side of an outer join is one class.
  sqlJoin* joinedTable() {
    sqlJoinOperand* left = joinOperand();
    sqlJoin* j = nullptr;
    for (;;) {
      // Remembered before the keyword is consumed, so that a refused outer join is reported at its
      // keyword and not at its operands.
      const std::size_t joinAt = token().position;
      sqlJoinKind kind = sqlJoinKind::inner;
      if (accept(sqlTok::leftJoin)) {
        kind = sqlJoinKind::leftOuter;
      } else if (accept(sqlTok::rightJoin)) {
        kind = sqlJoinKind::rightOuter;
      } else {
        expect(sqlTok::innerJoin);
      }
      j = make<sqlJoin>();
      j->kind = kind;
      j->left = left;
      j->right = joinOperand();
      // The side whose rows may be missing: the right one of a LEFT JOIN, the left one of a RIGHT
      // JOIN, none for an inner join.
      const sqlJoinOperand* optional = kind == sqlJoinKind::leftOuter    ? j->right
                                       : kind == sqlJoinKind::rightOuter ? j->left
                                                                         : nullptr;
      // "a LEFT JOIN b ON x RIGHT JOIN c ON y" is refused here, as the left operand of the second
      // join is the first join. collectJoin() depends on this check when it reads the table of the
      // optional side.
      if (optional != nullptr && optional->kind != sqlJoinOperandKind::table) {
        throw parseStop{hookBadOuterJoin, joinAt};
      }
      expect(sqlTok::on);
      j->on = searchCondition();
      if (code() != sqlTok::innerJoin && code() != sqlTok::leftJoin && code() != sqlTok::rightJoin) return j;
      // The join so far becomes the left operand of the next one, exactly as if it had been
      // written in parentheses.
      left = make<sqlJoinOperand>();
      left->kind = sqlJoinOperandKind::nestedJoin;
      left->nested = j;
    }
  }
  sqlJoinOperand* joinOperand() {
    auto* o = make<sqlJoinOperand>();
    // Parentheses must hold a join: "(a)" fails, because joinedTable() expects a join keyword
    // after its first operand.
    if (accept(sqlTok::lparen)) {
      o->kind = sqlJoinOperandKind::nestedJoin;
      o->nested = joinedTable();
      expect(sqlTok::rparen);
    } else {
      o->kind = sqlJoinOperandKind::table;
      o->table = tableReference();
    }
    return o;
  }
  // Two conditions X (collected so far) and Y (the next one) become one OR level
  // without a left part whose AND level holds Y on its left and X on its right, each
  // parenthesised under a NOT level that does not negate.
  sqlOrLevel* conjoin(sqlOrLevel* x, sqlOrLevel* y) {
    // The first condition is returned as it is, so a single condition gets no extra levels.
    if (x == nullptr) return y;
    // The wrapping keeps an OR inside one condition from reaching the other: joining "p OR q" with
    // r gives r AND (p OR q).
    auto wrap = [this](sqlOrLevel* c) {
      auto* cp = make<sqlConditionPrimary>();
      cp->nested = c;
      auto* n = make<sqlNotLevel>();
      n->primary = cp;
      return n;
    };
    auto* leftAnd = make<sqlAndLevel>();
    leftAnd->right = wrap(y);
    auto* a = make<sqlAndLevel>();
    a->right = wrap(x);
    a->hasLeft = true;
    a->left = leftAnd;
    auto* o = make<sqlOrLevel>();
    o->right = a;
    return o;
  }
  // The ON condition of an outer join as a condition of its own.
  sqlOrLevel* outerJoinCondition(const sqlTableRef* optional, std::uint32_t place, sqlOrLevel* on) {
    auto* oj = make<sqlOuterJoin>();
    // The alias, where there is one, is the name by which the table is known in the statement.
    oj->table = optional->alias.length > 0 ? optional->alias : optional->name;
    oj->tablePlace = place;
    oj->on = on;
    // The levels from here on hold just this one predicate; they exist because conjoin() works on
    // whole OR levels.
    auto* p = make<sqlPredicate>();
    p->outerJoin = oj;
    auto* cp = make<sqlConditionPrimary>();
    cp->isPredicate = true;
    cp->predicate = p;
    auto* n = make<sqlNotLevel>();
    n->primary = cp;
    auto* a = make<sqlAndLevel>();
    a->right = n;
    auto* o = make<sqlOrLevel>();
    o->right = a;
    return o;
  }
  // Walks the join tree: for each join the tables of its left operand, then of its
  // right operand (each pushed at the head of the table list), then its own ON
  // condition after those of the nested joins. `places` counts the tables pushed.
  void collectJoin(const sqlJoin* j, sqlSelectNode* s, std::uint32_t& places) {
    // Place of the table on each side, left then right. The entry of a nested side stays 0 and is
    // not used, since an optional side is always a table.
    std::uint32_t placeOf[2] = {0, 0};
    int side = 0;
    for (const sqlJoinOperand* o : {j->left, j->right}) {
      if (o->kind == sqlJoinOperandKind::nestedJoin) {
        collectJoin(o->nested, s, places);
      } else {
        // A copy is linked into the statement's table list, so the node in the join tree keeps its
        // own next pointer.
        auto* t = make<sqlTableRef>();
        t->name = o->table->name;
        t->alias = o->table->alias;
        t->next = s->tables;
        s->tables = t;
        // Places count from 0 in text order while the list grows at its head: for a LEFT JOIN b
        // LEFT JOIN c the places are 0, 1, 2 and the list is c, b, a. Place 0 is therefore the
        // last list entry.
        placeOf[side] = places++;
      }
      ++side;
    }
    switch (j->kind) {
      case sqlJoinKind::inner: s->condition = conjoin(s->condition, j->on); break;
      case sqlJoinKind::leftOuter:
        s->condition = conjoin(s->condition, outerJoinCondition(j->right->table, placeOf[1], j->on));
        break;
      case sqlJoinKind::rightOuter:
        s->condition = conjoin(s->condition, outerJoinCondition(j->left->table, placeOf[0], j->on));
        break;
    }
  }
  // Also used for INSERT with a SELECT, so it leaves the check for the end of the text to
  // statementText(). The optional clauses are accepted in this order only, and HAVING only after
  // GROUP BY.
  sqlSelectNode* selectStatement() {
    expect(sqlTok::select);
    auto* s = make<sqlSelectNode>();
    s->quantifier = quantifierOption();
    s->items = selectItem();
    while (accept(sqlTok::comma)) {
      sqlSelectItem* item = selectItem();
      item->next = s->items;
      s->items = item;
    }
    expect(sqlTok::from);
    // The join escape makes up the entire FROM clause; no comma and further table may follow its
    // closing brace.
    if (accept(sqlTok::ojOpen)) {
      sqlJoin* j = joinedTable();
      expect(sqlTok::rbrace);
      std::uint32_t places = 0;
      collectJoin(j, s, places);
      // The WHERE condition is joined last and so stands on the left of the top AND, with the ON
      // conditions on its right. Without WHERE the ON conditions remain alone.
      if (sqlOrLevel* where = whereOption()) s->condition = conjoin(s->condition, where);
    } else {
      s->tables = tableReference();
      while (accept(sqlTok::comma)) {
        sqlTableRef* t = tableReference();
        t->next = s->tables;
        s->tables = t;
      }
      s->condition = whereOption();
    }
    if (accept(sqlTok::groupBy)) {
      auto* g = make<sqlGroupNode>();
      g->columns = columnList();
      if (accept(sqlTok::having)) g->having = searchCondition();
      s->grouping = g;
    }
    if (accept(sqlTok::orderBy)) {
      s->ordering = orderItem();
      while (accept(sqlTok::comma)) {
        sqlOrderItem* o = orderItem();
        o->next = s->ordering;
        s->ordering = o;
      }
    }
    s->forUpdate = accept(sqlTok::forUpdate);
    return s;
  }
  // order-item → INTNUM direction-option | expression direction-option, where an
  // expression that is a plain column reference keeps its text as the column.
  sqlOrderItem* orderItem() {
    auto* o = make<sqlOrderItem>();
    // Tells a column number from an expression that starts with a number: "ORDER BY 2 DESC" gives
    // the column text "2", while in "ORDER BY 2 + a" the token after the 2 is a plus and the whole
    // is an expression.
    const bool endsItem = code(1) == sqlTok::asc || code(1) == sqlTok::desc || code(1) == sqlTok::comma ||
                          code(1) == sqlTok::forUpdate || code(1) == sqlTok::end;
    if (code() == sqlTok::intNum && endsItem) {
      o->column = text(std::to_string(take().integer));
    } else {
      sqlExpression* e = expression();
      if (plainColumn(e)) {
        o->column = plainColumnText(e);
      } else {
        o->expression = e;
      }
    }
    if (accept(sqlTok::asc)) {
      o->direction = sqlDirection::asc;
    } else if (accept(sqlTok::desc)) {
      o->direction = sqlDirection::desc;
    }
    return o;
  }

  // ------------------------------------------------------------------ the rest
  sqlDataType* dataType() {
    auto* d = make<sqlDataType>();
    // Shared tail of the character types: the length in parentheses is required.
    auto characterType = [&]() {
      d->code = sqlTypeCode::character;
      expect(sqlTok::lparen);
      d->length = expect(sqlTok::intNum).integer;
      expect(sqlTok::rparen);
    };
    switch (code()) {
      case sqlTok::varbinary: take(); d->code = sqlTypeCode::binary; break;
      case sqlTok::longKw: take(); expect(sqlTok::varbinary); d->code = sqlTypeCode::binary; break;
      case sqlTok::bit: take(); d->code = sqlTypeCode::bit; break;
      case sqlTok::varchar:
      case sqlTok::charKw: take(); characterType(); break;
      // Reads NATIONAL CHARACTER VARYING(n) or NATIONAL CHAR VARYING(n); VARYING may not be left
      // out.
      case sqlTok::national:
        take();
        if (!accept(sqlTok::character)) expect(sqlTok::charKw);
        expect(sqlTok::varying);
        characterType();
        break;
      case sqlTok::nchar: take(); expect(sqlTok::varying); characterType(); break;
      case sqlTok::sequence: take(); d->code = sqlTypeCode::sequence; break;
      case sqlTok::date:
        take();
        d->code = sqlTypeCode::date;
        // The century in parentheses is optional. DATE without it gets the same code as DATE with
        // the 1980 century.
        if (accept(sqlTok::lparen)) {
          int c = code();
          if (c == sqlTok::century1900) d->code = sqlTypeCode::date1900;
          else if (c == sqlTok::century1980) d->code = sqlTypeCode::date;
          else if (c == sqlTok::century2000) d->code = sqlTypeCode::date2000;
          else fail();
          take();
          expect(sqlTok::rparen);
        }
        break;
      case sqlTok::time: take(); d->code = sqlTypeCode::time; break;
      case sqlTok::timestamp: take(); d->code = sqlTypeCode::timestamp; break;
      case sqlTok::tinyint: take(); d->code = sqlTypeCode::tinyint; break;
      case sqlTok::smallint: take(); d->code = sqlTypeCode::smallint; break;
      case sqlTok::integer: take(); d->code = sqlTypeCode::integer; break;
      case sqlTok::decimal:
        take();
        d->code = sqlTypeCode::real;
        expect(sqlTok::lparen);
        // The precision must be written but is not kept: DECIMAL(10, 2) becomes a real type with
        // scale 2.
        expect(sqlTok::intNum);
        expect(sqlTok::comma);
        d->scale = expect(sqlTok::intNum).integer;
        expect(sqlTok::rparen);
        break;
      case sqlTok::floatKw:
        take();
        d->code = sqlTypeCode::real;
        d->scale = sqlTypeCode::floatScale;
        // FLOAT(n) is accepted for any integer n and gives the same type as FLOAT and REAL.
        if (accept(sqlTok::lparen)) {
          expect(sqlTok::intNum);
          expect(sqlTok::rparen);
        }
        break;
      case sqlTok::real: take(); d->code = sqlTypeCode::real; d->scale = sqlTypeCode::floatScale; break;
      case sqlTok::list: take(); d->code = sqlTypeCode::list; break;
      case sqlTok::picture: take(); d->code = sqlTypeCode::picture; break;
      case sqlTok::object: take(); d->code = sqlTypeCode::object; break;
      default: fail();
    }
    return d;
  }
  sqlColumnSpec* columnSpec() {
    auto* c = make<sqlColumnSpec>();
    c->name = name();
    c->type = dataType();
    return c;
  }
  sqlNameCell* nameList(bool tables) {
    // Table names may carry an owner but no number sign; column names may be number-sign names but
    // have no qualifier.
    auto* head = make<sqlNameCell>();
    head->name = tables ? tableName() : name();
    while (accept(sqlTok::comma)) {
      auto* cell = make<sqlNameCell>();
      cell->name = tables ? tableName() : name();
      cell->next = head;
      head = cell;
    }
    return head;
  }
  sqlTableElement* tableElement() {
    // Either a UNIQUE column group or a column definition; the pointer that is filled tells which.
    auto* e = make<sqlTableElement>();
    if (accept(sqlTok::unique)) {
      expect(sqlTok::lparen);
      e->unique = nameList(false);
      expect(sqlTok::rparen);
      return e;
    }
    auto* def = make<sqlColumnDefinition>();
    def->spec = columnSpec();
    def->constraint = sqlConstraint::none;
    if (accept(sqlTok::null)) {
      // NULL WITH DEFAULT is recorded like a column without any constraint, so the tree does not
      // tell the two apart.
      def->constraint = accept(sqlTok::withDefault) ? sqlConstraint::none : sqlConstraint::null;
    } else if (accept(sqlTok::notNull)) {
      def->constraint = accept(sqlTok::withDefault) ? sqlConstraint::notNullWithDefault
                                                    : sqlConstraint::notNull;
    }
    e->column = def;
    return e;
  }
  sqlCreateTableNode* createTable() {
    take();
    auto* c = make<sqlCreateTableNode>();
    // Takes a single identifier here, without the owner that tableName() would allow.
    c->name = identifier();
    expect(sqlTok::lparen);
    c->elements = tableElement();
    while (accept(sqlTok::comma)) {
      sqlTableElement* e = tableElement();
      e->next = c->elements;
      c->elements = e;
    }
    expect(sqlTok::rparen);
    if (accept(sqlTok::connections)) {
      expect(sqlTok::lparen);
      c->connections = nameList(true);
      expect(sqlTok::rparen);
    }
    return c;
  }
  sqlCreateIndexNode* createIndex() {
    take();
    auto* c = make<sqlCreateIndexNode>();
    // The two options are taken in this order only; written the other way round, the parse fails
    // where INDEX is expected.
    c->caseSensitive = accept(sqlTok::caseSensitive);
    c->unique = accept(sqlTok::unique);
    expect(sqlTok::index);
    c->index = identifier();
    expect(sqlTok::on);
    c->table = tableName();
    expect(sqlTok::lparen);
    do {
      auto* col = make<sqlIndexColumn>();
      col->name = name();
      col->ascending = accept(sqlTok::asc);
      col->next = c->columns;
      c->columns = col;
    } while (accept(sqlTok::comma));
    expect(sqlTok::rparen);
    return c;
  }
  sqlAlterTableNode* alterTable() {
    take();
    auto* a = make<sqlAlterTableNode>();
    a->table = tableName();
    expect(sqlTok::add);
    if (accept(sqlTok::lparen)) {
      a->columns = columnSpec();
      while (accept(sqlTok::comma)) {
        sqlColumnSpec* c = columnSpec();
        c->next = a->columns;
        a->columns = c;
      }
      expect(sqlTok::rparen);
    } else {
      // Marks the form without parentheses, which takes exactly one column.
      a->single = true;
      a->columns = columnSpec();
    }
    return a;
  }
  sqlLiteral* insertValue() {
    // Values are NULL, a marker or a literal; expressions and column names fail in literal().
    if (code() == sqlTok::null || code() == sqlTok::param) {
      auto* l = make<sqlLiteral>();
      if (take().code == sqlTok::null) {
        l->kind = sqlLiteralKind::null;
      } else {
        l->kind = sqlLiteralKind::parameter;
        l->parameterNumber = nextParameter();
      }
      return l;
    }
    return literal();
  }
  sqlInsertNode* insert() {
    take();
    auto* ins = make<sqlInsertNode>();
    ins->table = tableName();
    if (accept(sqlTok::lparen)) {
      // Columns and values are both stored last first, so walking the two lists together still
      // pairs them: (a, b) VALUES (1, 2) gives b, a and 2, 1. Their counts are not compared here.
      ins->columns = columnList();
      expect(sqlTok::rparen);
    }
    if (accept(sqlTok::values)) {
      expect(sqlTok::lparen);
      ins->values = insertValue();
      while (accept(sqlTok::comma)) {
        sqlLiteral* l = insertValue();
        l->next = ins->values;
        ins->values = l;
      }
      expect(sqlTok::rparen);
    } else {
      ins->fromSelect = true;
      ins->select = selectStatement();
    }
    return ins;
  }
  sqlUpdateNode* update(bool& positioned) {
    take();
    auto* u = make<sqlUpdateNode>();
    u->table = tableName();
    expect(sqlTok::set);
    do {
      auto* item = make<sqlSetItem>();
      item->column = columnReference();
      expect(sqlTok::eq);
      if (accept(sqlTok::null)) {
        // A NULL value is an expression node with isNull set and no term, so isNull has to be
        // tested before the term is followed.
        item->value = make<sqlExpression>();
        item->value->isNull = true;
      } else {
        item->value = expression();
      }
      item->next = u->items;
      u->items = item;
    } while (accept(sqlTok::comma));
    // WHERE CURRENT OF is one token of its own, so it cannot be mistaken for the WHERE that
    // whereOption() accepts.
    positioned = accept(sqlTok::whereCurrentOf);
    if (positioned) {
      u->cursor = identifier();
    } else {
      u->condition = whereOption();
    }
    return u;
  }
  sqlProcedureCallNode* procedureCall() {
    // The keyword is optional: a statement may start directly with the procedure's name.
    accept(sqlTok::execute);
    auto* p = make<sqlProcedureCallNode>();
    std::string n(identifier().view());
    // Two forms of name exist, "p/7" and "p.q", and one of them is required. The number is written
    // back from its value, so p/007 becomes "p/7". A text that starts with some unknown word
    // usually fails here, at its second token.
    if (accept(sqlTok::slash)) {
      n.push_back('/');
      n.append(std::to_string(expect(sqlTok::intNum).integer));
    } else {
      expect(sqlTok::dot);
      n.push_back('.');
      n.append(identifier().view());
    }
    p->name = text(n);
    // The argument list may be absent, but empty parentheses fail in expressionList().
    if (accept(sqlTok::lparen)) {
      p->arguments = expressionList();
      expect(sqlTok::rparen);
    }
    if (accept(sqlTok::with)) {
      expect(sqlTok::returnKw);
      expect(sqlTok::value);
      p->returnColumn = columnReference();
    }
    return p;
  }

  sqlStatementNode* statement() {
    auto* s = make<sqlStatementNode>();
    // One token is enough to choose the statement, as the lexer joins word pairs such as CREATE
    // TABLE. Each branch sets the kind together with the one member that belongs to it.
    switch (code()) {
      case sqlTok::createTable:
        s->kind = sqlStatementKind::createTable;
        s->createTable = createTable();
        break;
      case sqlTok::create:
        s->kind = sqlStatementKind::createIndex;
        s->createIndex = createIndex();
        break;
      case sqlTok::deleteFrom: {
        take();
        s->kind = sqlStatementKind::deleteRows;
        auto* d = make<sqlDeleteNode>();
        d->table = tableName();
        d->condition = whereOption();
        s->deleteRows = d;
        break;
      }
      case sqlTok::dropIndex:
        take();
        s->kind = sqlStatementKind::dropIndex;
        s->dropIndex = identifier();
        break;
      case sqlTok::dropTable:
        take();
        s->kind = sqlStatementKind::dropTable;
        s->dropTable = tableName();
        break;
      case sqlTok::insertInto:
        s->kind = sqlStatementKind::insert;
        s->insert = insert();
        break;
      case sqlTok::select:
        s->kind = sqlStatementKind::select;
        s->select = selectStatement();
        break;
      case sqlTok::update: {
        bool positioned = false;
        sqlUpdateNode* u = update(positioned);
        if (positioned) {
          s->kind = sqlStatementKind::updatePositioned;
          s->updatePositioned = u;
        } else {
          s->kind = sqlStatementKind::updateSearched;
          s->updateSearched = u;
        }
        break;
      }
      case sqlTok::alterTable:
        s->kind = sqlStatementKind::alterTable;
        s->alterTable = alterTable();
        break;
      case sqlTok::execute:
      case sqlTok::ident:
        s->kind = sqlStatementKind::procedureCall;
        s->procedureCall = procedureCall();
        break;
      default:
        fail();
    }
    return s;
  }

  std::string_view text_;
  sqlParsePool& pool_;
  std::vector<sqlToken> tokens_;
  std::vector<std::size_t> closing_;  // token index of the ')' closing a '(' (0: none)
  // Index of the current token; never moves beyond the end token.
  std::size_t pos_ = 0;
  int parameters_ = 0;
  std::size_t deepest_ = 0;
};

// Texts nested deeper than this are parsed on a thread of their own whose stack is
// large enough for maxNesting levels, whatever thread the caller runs on.
constexpr std::size_t nestingOnCallerStack = 128;
// 64 << 20 is 67108864 bytes, or 64 MiB. The size goes with maxNesting: raising that limit or
// enlarging the frames of the recursive methods means checking it again.
constexpr std::size_t deepParseStack = std::size_t{64} << 20;

// Lives on the stack of runGrammar(), which waits for the thread to end, so the pointer given to
// the thread stays valid for its whole run.
struct deepParse {
  parser* p;
  sqlStatementNode* root = nullptr;
  std::exception_ptr error;
};

// An exception leaving a thread's start function would end the process, so parseStop and all
// others are stored and thrown again on the caller's side.
extern "C" void* runDeepParse(void* arg) {
  auto* job = static_cast<deepParse*>(arg);
  try {
    job->root = job->p->statementText();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// Runs the grammar on the scanned tokens, on a thread with a large stack when the
// text nests deeply. A thread that cannot be had fails the parse as a stack overflow.
sqlStatementNode* runGrammar(parser& p) {
  // A depth of 128 still runs here; 129 is the first that takes a thread.
  if (p.deepest() <= nestingOnCallerStack) return p.statementText();
  deepParse job{&p, nullptr, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw parseStop{hookStackOverflow, 0};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, deepParseStack) == 0 &&
                 pthread_create(&thread, &attr, runDeepParse, &job) == 0;
  // The attributes are needed only to create the thread, so they are released whether or not it
  // started.
  pthread_attr_destroy(&attr);
  if (!started) throw parseStop{hookStackOverflow, 0};
  // The join has to come before job is read. Until then this thread does nothing else, so parser
  // and pool are used by one thread at a time.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return job.root;
}

}  // namespace

// Only parseStop becomes a failed result; other exceptions, such as running out of memory, pass on
// to the caller. failure is written only when the parse fails, and both pointers may be null.
sqlParseResult sqlParser::parse(std::string_view text, sqlParseTree& tree,
                                sqlParseFailure* failure, int* parameterCount) {
  // Done before anything can throw, so a failed parse does not leave the tree of an earlier call
  // behind.
  tree.reset();
  sqlParsePool pool;
  try {
    parser p(text, pool);
    p.scan();
    sqlStatementNode* root = runGrammar(p);
    if (parameterCount != nullptr) *parameterCount = p.parameters();
    // The nodes and their texts live in the pool, so it has to go into the tree along with the
    // root. The parser still refers to the emptied local pool and must not build anything after
    // this.
    tree = sqlParseTree(root, std::move(pool));
    return sqlParseResult::accepted;
  } catch (const parseStop& stop) {
    if (failure != nullptr) {
      failure->reason = stop.reason;
      failure->position = stop.position;
    }
    if (parameterCount != nullptr) *parameterCount = 0;
    return sqlParseResult::failed;
  }
}
