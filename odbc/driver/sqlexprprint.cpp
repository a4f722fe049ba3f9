// The SELECT executor: SQL expressions printed as text of the engine's calculation
// language (columns, literals, parameter values, scalar functions), with their
// titles and result types.
#include "odbc/driver/sqlstatement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "engine/base/strutil.h"
#include "engine/calc/calctokens.h"
#include "odbc/driver/sqlstatementparts.h"
#include "odbc/driver/sqltypes.h"

using namespace sqlStatementParts;

namespace {

// A number in the calculation language's neutral form (a point as decimal
// character, never the local one); negative numbers bracketed.
// Precondition: v is finite.
std::string numberText(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v));
  std::string text(buffer, r.ptr);
  return v < 0 ? "(-" + text + ")" : text;
}

// A text as a quoted calculation literal: apostrophes doubled.
std::string quotedText(std::string_view t) {
  std::string out = "'";
  for (const char c : t) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// The text of a quoted SQL literal without its enclosing apostrophes (the lexer has
// undoubled the inner ones).
std::string_view unquoted(std::string_view t) noexcept {
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  return t;
}

// Engine functions by the type of their result; the others give text. A date part
// is an integer (its value's text, a day's ordinal or a month's name, is never what
// a client reads or the rows are sorted by); so are a position, a length and a
// character's code. "rnd" gives the rounded number's text, read and sorted as the
// number it is.
constexpr std::string_view dateFunctions[] = {"dat", "dim"};
constexpr std::string_view integerFunctions[] = {"pos", "len", "asc", "dtcy", "dtd", "dtm", "dtw", "dty"};
constexpr std::string_view numberFunctions[] = {"abs",  "acos", "asin", "atan", "atan2", "cos", "exp", "ln",
                                                "log",  "mod",  "pwr",  "rnd",  "sin",   "sqr", "tan"};

// The engine functions of the dialect whose value follows from their arguments alone
// (text, numbers and the parts of a date). The others, "dat" and "dim", may also read
// the day's date: a computed column that calls them is evaluated on every row.
constexpr std::string_view argumentOnlyFunctions[] = {
    "pos", "chr", "cap", "len", "low", "mid", "con", "upp", "dtcy", "dtd", "dtm", "dtw", "dty", "abs", "acos",
    "asc", "asin", "atan", "atan2", "cos", "exp", "ln", "log", "mod", "pwr", "rnd", "sin", "sqr", "tan"};

constexpr std::int32_t dateLength = 20;
constexpr std::uint8_t dateSubtype = 1;

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](std::string_view f) { return sameName(f, name); });
}

// The type of an engine function's result, by its name.
sqlColumnInfo functionResultType(std::string_view name) {
  if (listed(dateFunctions, name)) return typeOf(ftDate, dateLength, dateSubtype);
  if (listed(integerFunctions, name)) return typeOf(ftInteger, integerLength, 0);
  if (listed(numberFunctions, name)) return typeOf(ftNumber, numberLength, floatingDecimals);
  return typeOf(ftChar, textLength, 0);
}

// The type of an aggregate's value, from its argument's type: a count, and a sum of
// whole numbers (integers, booleans), are big integers, as they may leave 32 bits;
// an average is a floating number; MIN, MAX and other sums keep the argument's type.
sqlColumnInfo aggregateResultType(sqlAggregate code, const sqlColumnInfo& argument) {
  if (code == sqlAggregate::avg) return typeOf(ftNumber, numberLength, floatingDecimals);
  sqlColumnInfo wide = typeOf(ftNumber, numberLength, engineType::integralBit);
  wide.bigInteger = true;
  if (code == sqlAggregate::count) return wide;
  if (code != sqlAggregate::sum) return argument;
  const std::uint8_t places = argument.subtype & engineType::placesMask;
  const bool whole = argument.type == ftBoolean || argument.type == ftSequence ||
                     argument.type == shortIntegerType ||
                     (argument.type == ftInteger && places == 0) ||
                     (argument.type == ftNumber && places == 0 && (argument.subtype & engineType::integralBit) != 0);
  return whole ? wide : argument;
}

}  // namespace

// ---- result types ----

sqlColumnInfo sqlStatement::printedExpression::resultType() const {
  sqlColumnInfo info = typed ? type : typeOf(ftChar, textLength, 0);
  // Arithmetic over numbers gives a number, whatever the first operand's type: an
  // integer column divided is not an integer, a boolean plus 7 not a boolean.
  if (arithmetic && isNumericType(info.type)) info = typeOf(ftNumber, numberLength, floatingDecimals);
  return info;
}

// ---- the expression printer ----

errnum sqlStatement::printExpression(const sqlExpression* e, printedExpression& out) {
  if (e == nullptr || e->term == nullptr) return errInvalidScalar;
  if (e->left != nullptr) {
    if (const errnum x = printExpression(e->left, out); x != 0) return x;
    const char* op = e->op == sqlAddOp::minus ? "-" : "+";
    out.calc += op;
    out.title += op;
    out.compound = true;
    out.arithmetic = true;
  }
  return printTerm(e->term, out);
}

errnum sqlStatement::printTerm(const sqlTerm* t, printedExpression& out) {
  if (t == nullptr || t->factor == nullptr) return errInvalidScalar;
  if (t->left != nullptr) {
    if (const errnum x = printTerm(t->left, out); x != 0) return x;
    const char* op = t->op == sqlMulOp::divide ? "/" : "*";
    out.calc += op;
    out.title += op;
    out.compound = true;
    out.arithmetic = true;
  }
  return printFactor(*t->factor, out);
}

errnum sqlStatement::printFactor(const sqlFactor& f, printedExpression& out) {
  if (f.primary == nullptr) return errInvalidScalar;
  if (f.sign == sqlSign::minus) {
    // The negation of a bracket, so that it binds as written.
    out.calc += "-(";
    out.title += "-";
    out.compound = true;
    out.arithmetic = true;
    if (const errnum x = printPrimary(*f.primary, out); x != 0) return x;
    out.calc += ")";
    return 0;
  }
  return printPrimary(*f.primary, out);
}

errnum sqlStatement::printValue(fval& value, printedExpression& out) {
  sqlColumnInfo type;
  if (value.isNull()) {
    out.calc += "''";
    type = typeOf(ftChar, textLength, 0);
  } else if (value.type() == ftInteger || value.type() == ftNumber || value.type() == shortIntegerType) {
    double number = 0;
    int decimals = 0;
    bool ok = false;
    value.getNumber(number, decimals, ok);
    if (!ok || !std::isfinite(number)) return errInvalidScalar;
    out.calc += numberText(number);
    type = typeOf(ftNumber, numberLength, floatingDecimals);
  } else if (value.type() == ftChar) {
    // The whole text, however long (its bytes as they are, as toText gives them).
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    std::uint8_t charset = 0;
    value.getText(data, length, charset);
    out.calc += quotedText(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
    type = typeOf(ftChar, textLength, 0);
  } else {
    shortstr text(nameCapacity);
    value.toText(text);
    out.calc += quotedText(std::string_view(reinterpret_cast<const char*>(text.data()),
                                            static_cast<std::size_t>(text.length())));
    type = typeOf(ftChar, textLength, 0);
  }
  if (!out.typed) {
    out.type = type;
    out.typed = true;
  }
  return 0;
}

errnum sqlStatement::printPrimary(const sqlPrimary& p, printedExpression& out) {
  auto record = [&out](const sqlColumnInfo& type) {
    if (out.typed) return;
    out.type = type;
    out.typed = true;
  };
  switch (p.kind) {
    case sqlPrimaryKind::number: {
      if (p.literal == nullptr || !std::isfinite(p.literal->number)) return errInvalidScalar;
      const std::string text = numberText(p.literal->number);
      out.calc += text;
      out.title += text;
      record(typeOf(ftNumber, numberLength, floatingDecimals));
      return 0;
    }
    case sqlPrimaryKind::quoted: {
      if (p.literal == nullptr) return errInvalidScalar;
      out.calc += quotedText(unquoted(p.literal->text.view()));
      out.title += p.literal->text.view();
      record(typeOf(ftChar, textLength, 0));
      return 0;
    }
    case sqlPrimaryKind::column: {
      if (p.literal == nullptr) return errInvalidScalar;
      fref ref;
      if (const errnum e = resolveName(p.literal->text.view(), errScalarColumn, errScalarColumnNotInTables, ref);
          e != 0) {
        return e;
      }
      if (printMode_ == printMode::groupItem) {
        // Outside an aggregate's argument: the group's value of a GROUP BY column.
        const int g = groupColumnOf(ref);
        if (g < 0) return errSingleColumn;
        out.marks.push_back(sqlGroupMark{out.calc.size(), sqlMarkKind::group, static_cast<std::size_t>(g)});
      } else {
        out.calc += calcName(ref);
        out.columns.push_back(ref);
      }
      std::string title;
      (void)substituteAlias(p.literal->text.view(), title);
      out.title += title;
      ftyp type;
      shortstr className(nameCapacity);
      channel().fieldType(ref, type, className);
      record(typeOf(type.type, type.length, type.subtype));
      return 0;
    }
    case sqlPrimaryKind::function: {
      const sqlFunctionCall* call = p.call;
      if (call == nullptr) return errInvalidScalar;
      if (call->kind != sqlCallKind::scalar) {
        // Aggregates: values of the grouping pass, only in select items and HAVING.
        if (printMode_ == printMode::argument) return errNestedAggregate;
        if (printMode_ != printMode::groupItem || group_ == nullptr) return errInvalidScalar;
        std::size_t index = 0;
        if (const errnum e = addAggregateNode(*call, index); e != 0) return e;
        const sqlAggregateNode& node = group_->aggregates[index];
        out.marks.push_back(sqlGroupMark{out.calc.size(), sqlMarkKind::aggregate, index});
        out.compound = true;
        switch (node.code) {
          case sqlAggregate::avg: out.title += "AVG("; break;
          case sqlAggregate::max: out.title += "MAX("; break;
          case sqlAggregate::min: out.title += "MIN("; break;
          case sqlAggregate::sum: out.title += "SUM("; break;
          default: out.title += "COUNT("; break;
        }
        if (node.kind == sqlAggregateKind::countStar) {
          out.title += '*';
        } else {
          if (node.kind == sqlAggregateKind::distinct) out.title += "DISTINCT ";
          printedExpression argument;
          const printMode saved = printMode_;
          printMode_ = printMode::argument;
          const bool selectItem = selectItem_;
          selectItem_ = true;
          const errnum e = printExpression(call->arguments, argument);
          selectItem_ = selectItem;
          printMode_ = saved;
          if (e != 0) return e;
          out.title += argument.title;
        }
        out.title += ')';
        record(aggregateResultType(node.code, node.argument));
        return 0;
      }
      const std::string_view name = call->name.view();
      if (name.empty()) return errInvalidScalar;
      if (!listed(argumentOnlyFunctions, name)) out.readsBeyondOperands = true;
      record(functionResultType(name));
      out.compound = true;
      out.calc += name;
      out.calc += '(';
      out.title += name;
      out.title += '(';
      // The arguments are reversed: walk them in the order written.
      std::vector<const sqlExpression*> arguments;
      for (const sqlExpression* a = call->arguments; a != nullptr; a = a->next) arguments.insert(arguments.begin(), a);
      bool first = true;
      for (const sqlExpression* a : arguments) {
        if (!first) {
          out.calc += static_cast<char>(separators().third);
          out.title += ',';
        }
        first = false;
        // Arguments do not make the call arithmetic.
        const bool arithmetic = out.arithmetic;
        if (const errnum e = printExpression(a, out); e != 0) return e;
        out.arithmetic = arithmetic;
      }
      out.calc += ')';
      out.title += ')';
      return 0;
    }
    case sqlPrimaryKind::nested: {
      out.calc += '(';
      out.title += '(';
      out.compound = true;
      if (const errnum e = printExpression(p.nested, out); e != 0) return e;
      out.calc += ')';
      out.title += ')';
      return 0;
    }
    case sqlPrimaryKind::parameter: {
      // A select item takes no parameter.
      if (selectItem_) return errUnknownColumn;
      fval v;
      if (const errnum e = parameterValue(p.parameterNumber, v); e != 0) return e;
      out.title += '?';
      return printValue(v, out);
    }
  }
  return errInvalidScalar;
}

errnum sqlStatement::parameterValue(int number, fval& out) const {
  ++conditionInputs_.parametersRead;
  if (params_ == nullptr || number < 1 || number > params_->count()) return errParameterMissing;
  return params_->value(number, out);
}

errnum sqlStatement::literalValue(const sqlLiteral& literal, fval& out) const {
  switch (literal.kind) {
    case sqlLiteralKind::quoted: {
      // Whole, at any length: a short string would cut it at 255 characters.
      const std::string_view t = unquoted(literal.text.view());
      out.setChars(csNative, t.data(), static_cast<std::int32_t>(t.size()));
      return 0;
    }
    case sqlLiteralKind::number: {
      const double v = literal.number;
      constexpr double intLow = -2147483648.0;
      constexpr double intHigh = 2147483647.0;
      if (v >= intLow && v <= intHigh && static_cast<double>(static_cast<std::int32_t>(v)) == v) {
        out.setInteger(static_cast<std::int32_t>(v));
      } else {
        out.setNumber(v, floatingDecimals);
      }
      return 0;
    }
    case sqlLiteralKind::null:
      out.setNull(storedType, noSubtype);
      return 0;
    case sqlLiteralKind::parameter:
      return parameterValue(literal.parameterNumber, out);
    default:
      return errInvalidScalar;
  }
}

errnum sqlStatement::compileCalc(const std::string& text, std::vector<std::uint8_t>& tokens) const {
  ++conditionInputs_.calculations;
  std::int32_t errorStart = -1;
  std::int32_t errorEnd = -1;
  return curCompileParam(scope_, pkCalculation, reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::int32_t>(text.size()), csNative, tokens, errorStart, errorEnd);
}
