// Keys over list lines; see lstkeys.h.
#include "engine/store/lstkeys.h"

#include "engine/base/ftyp.h"
#include "engine/base/locdata.h"
#include "engine/base/params.h"
#include "engine/base/storagecodes.h"
#include "engine/base/fval.h"
#include "engine/store/dmcrbkeys.h"
#include "engine/store/lstrowref.h"
#include "engine/store/lsttype.h"

const std::uint8_t* listSortTable(const lsttype& list) noexcept {
  if (list.sortTable() != nullptr) return list.sortTable();
  const LOCdata* loc = localisation();
  return loc != nullptr ? loc->rankTable() : nullptr;
}

lstkey::lstkey(const lsttype& list) : dmkey(listSortTable(list), listCapacity) {}

lstkey::lstkey(lsttype& list, int column, bool casefolded, bool descending) : lstkey(list) {
  (void)addlistcolumn(list, column, casefolded, descending);
}

namespace {

// A sort field's calculation as a key segment: evaluated with the parameter services
// in the current data context, for the line the key is built for.
class sortCalculation final : public dmkeycalc {
 public:
  explicit sortCalculation(const parmrec& calculation) { calculation_.assign(calculation); }
  void evaluate(fval& out) override { calculation_.evaluate(nullptr, out); }
  // The value type the calculation asks for (0: its own).
  std::int32_t type() const noexcept { return calculation_.word; }
  std::uint8_t subtype() const noexcept {
    return calculation_.value < 0 || calculation_.value > 255 ? noSubtype
                                                             : static_cast<std::uint8_t>(calculation_.value);
  }

 private:
  parmrec calculation_;
};

// The storage code of a calculated segment: the type the calculation asks for, else
// the type of its value for line 1 (character and date keep theirs, anything else
// sorts as a floating number).
int calculatedCode(sortCalculation& calc, lsttype& list) {
  if (calc.type() != 0) return storageTypeOf(calc.type(), calc.subtype());
  std::int32_t type = ftNumber;
  std::uint8_t subtype = floatingDecimals;
  if (list.linecount() >= 1) {
    const std::int32_t saved = list.currentline();
    fval first;
    {
      lstrowref row(&list, 1, 0);
      calc.evaluate(first);
    }
    list.setlineno(saved).ignore();
    if (first.type() == ftChar || first.type() == ftDate) {
      type = first.type();
      subtype = first.type() == ftDate ? first.subtype() : std::uint8_t{0};
    }
  }
  return storageTypeOf(type, subtype);
}

}  // namespace

lstkey::lstkey(lsttype& list, const sortspec& spec) : lstkey(list) {
  const int n = spec.count < 0 ? 0 : (spec.count > sortspec::maxFields ? sortspec::maxFields : spec.count);
  for (int i = 1; i <= n; ++i) {
    const sortfld& f = spec.fields[i];
    const bool casefolded = f.flags[sortFlagCaseFolded] != 0;
    const bool descending = f.flags[sortFlagDescending] != 0;
    if (f.calc != nullptr) {
      auto calc = std::make_shared<sortCalculation>(*f.calc);
      const int code = calculatedCode(*calc, list);
      (void)addcalcsegment(
          std::move(calc), code, 0,
          {.casefolded = casefolded, .descending = descending, .nopresence = true});
      continue;
    }
    const int column = list.findcolfref(f.ref, false);
    (void)addlistcolumn(list, column, casefolded, descending);
  }
}

int lstkey::addlistcolumn(lsttype& list, int column, bool casefolded, bool descending) {
  if (column < 1 || column > listMaxColumns || column > list.colcount()) return 0;
  ftyp t;
  list.coltype(column, t);
  const int code = storageTypeOf(t.type, t.subtype);
  return addsegment(column, code, t.length, 0, 0,
                    {.casefolded = casefolded, .descending = descending, .nopresence = true});
}

namespace {

// The key bytes of the loaded line's columns, through the record buffer.
class lineSource final : public dmkeysource {
 public:
  explicit lineSource(lsttype& list) : inner_(list) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override {
    inner_.keyvalue(field, code, out, capacity, length, present);
  }

 private:
  crbkeysource inner_;
};

}  // namespace

bool hascalcsegment(const dmkey& key) noexcept {
  for (int n = 1; n <= key.count(); ++n)
    if (key.segment(n).calc != nullptr) return true;
  return false;
}

void buildfromline(const dmkey& key, lsttype& list, std::int32_t line, std::uint8_t* out,
                   bool firstOnly, bool allButLast) {
  if (!hascalcsegment(key)) {
    list.loadline(line, false);
    lineSource source(list);
    key.build(source, out, firstOnly, allButLast);
    return;
  }
  // A calculated segment reads the line through the data context: while the key is
  // built the line is the list's current line and the row the context sees.
  lstrowref row(&list, line, 0);
  list.loadline(line, false);
  lineSource source(list);
  key.build(source, out, firstOnly, allButLast);
}
