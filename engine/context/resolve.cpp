// Name resolution: names to field references and back; see varregistry.h.
//
// Two resolvers: the general one (calculations and scopes) and the connection one (the
// SQL engine): when the scope's library is the connection library, names are looked
// up only among that library's file classes and only fields and classes that the
// connection's access mask allows are found. The mask holds on every path that reaches
// a field of a class through the connection library: unqualified names, class.field,
// "VELUN.class.field", the next-match search, name completion and field access
// (fieldVisible).
//
// Name characters: '0'-'9', 'A'-'Z', 'a'-'z', '_', '#', '%' and the bytes 128-255. The
// separator between class and field is the fourth character of text 712 ('.').
#include <algorithm>
#include <set>
#include <string>

#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginetexts.h"
#include "engine/base/connectionstate.h"
#include "engine/base/stubs.h"
#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/itemnames.h"
#include "engine/context/taskinst.h"
#include "engine/context/varregistry.h"
#include "engine/store/datacontext.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

// Counts the scope itself as the first level, so at most nine superclasses are visited. The limit
// also ends the walk should a chain of superclasses lead back to itself.
constexpr int superclassLevels = 10;

// The text is asked for on each call, so names are split and built with whatever separator the
// string table holds at that moment. A missing text, or one shorter than four characters, falls
// back to '.'.
std::uint8_t separatorChar() {
  const char* t = engineText(712);
  return t != nullptr && std::char_traits<char>::length(t) >= 4 ? static_cast<std::uint8_t>(t[3]) : '.';
}

bool isNameChar(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '#' || c == '%' || c >= 128;
}

// The name in set 1, at most 255 characters, trimmed on both sides.
shortstr trimmed(const shortstr& name) {
  // Converting comes before trimming, so the bytes compared with the space are already in set 1.
  // Only spaces are removed, not tabs; a name made of spaces alone comes back empty.
  shortstr t(255, csNative);
  t.assign(name);
  t.convertCharset(csNative);
  int from = 1;
  int to = t.length();
  while (from <= to && t.data()[from - 1] == ' ') ++from;
  while (to >= from && t.data()[to - 1] == ' ') --to;
  shortstr out(255, csNative);
  if (to >= from) out.assignBuffer(t.data() + from - 1, to - from + 1, csNative);
  return out;
}

// Position (1-based) of the first separator; 0 when none.
int separatorAt(const shortstr& s) {
  // The position counts from 1 so that 0 can mean "none": "AB.C" gives 3. Callers test for 1 and
  // for the full length to refuse a name with an empty side.
  const std::uint8_t sep = separatorChar();
  for (int i = 0; i < s.length(); ++i)
    if (s.data()[i] == sep) return i + 1;
  return 0;
}

// from counts from 1. A count of 0 or less gives an empty string, but nothing checks that from +
// count - 1 stays within s; the callers derive both from separatorAt and the length.
shortstr part(const shortstr& s, int from, int count) {
  shortstr out(255, csNative);
  if (count > 0) out.assignBuffer(s.data() + from - 1, count, csNative);
  return out;
}

// The task's current context comes before its default one. The result is null when there is no
// task context or neither is set, so callers must test it before they look for a group.
dataContext* lookupContext() {
  taskctx* tc = currentTaskContext();
  if (tc == nullptr) return nullptr;
  return tc->current != nullptr ? tc->current : tc->defaultContext;
}

void found(fref& out, const frefscope& scope, std::int32_t group, std::int16_t n) {
  out.clear();
  out.scope = scope;
  out.setDirect(group, n);
}

// The empty reference, group 0 and number 0, is what callers see after a failed look-up. The
// next-match searches read their starting point from the reference before calling this, since it
// wipes group and number.
void notFound(fref& out) {
  out.clear();
  out.setDirect(0, 0);
}

// Every character a letter, digit, "_", "#", "%" or above 127.
bool isPlainName(const shortstr& name) {
  // An empty name counts as plain. resolveNameIn reads the first character right after this test
  // and relies on resolveName having refused empty names.
  for (int i = 0; i < name.length(); ++i)
    if (!isNameChar(name.data()[i])) return false;
  return true;
}

// "#n", "#nn", "#nF" (floating) and "#nD0".."#nD15" (that many decimals), n 1..60:
// the group and number of the numbered hash variable. `upper` is upper-cased.
bool numberedHashVariable(const shortstr& upper, std::int32_t& group, std::int16_t& number) {
  // Traced for "#5D12": value is 5, at stops on 'D' with three characters left, decimals becomes
  // 12, and the result is group kindHashVars + 13, number 5. "#60F" gives kindHashFloat, number
  // 60. "#123" fails because at most two digits are read and '3' is neither 'F' nor 'D'. On
  // failure group may already have changed, while number is written only on success.
  const std::uint8_t* c = upper.data();
  const int len = upper.length();
  if (len < 2 || c[1] < '0' || c[1] > '9') return false;
  int value = c[1] - '0';
  int at = 2;
  if (at < len && c[at] >= '0' && c[at] <= '9') value = value * 10 + (c[at++] - '0');
  group = kindHashVars;
  if (at < len) {
    if (c[at] == 'F' && at + 1 == len) {
      group = kindHashFloat;
    } else if (c[at] == 'D' && (len - at == 2 || len - at == 3)) {
      int decimals = 0;
      for (int i = at + 1; i < len; ++i) {
        if (c[i] < '0' || c[i] > '9') return false;
        decimals = decimals * 10 + (c[i] - '0');
      }
      // Each number of decimals has its own group, kindHashVars + 1 for 0 decimals up to
      // kindHashVars + 16 for 15. A larger number would run past these groups.
      if (decimals > 15) return false;
      group = kindHashVars + 1 + decimals;
    } else {
      return false;
    }
  }
  if (value < 1 || value > 60) return false;
  number = static_cast<std::int16_t>(value);
  return true;
}

// The null test matters: with no connection library set, a scope without an owner would otherwise
// compare equal to it.
bool inConnection(const frefscope& scope) {
  return currentConnection().connectionLibrary() != nullptr &&
         scope.owner == currentConnection().connectionLibrary();
}

}  // namespace

void stripQualifierPrefix(shortstr& name) {
  const char* q = engineText(31007);
  const std::string prefix = std::string(q != nullptr ? q : "") + static_cast<char>(separatorChar());
  const auto len = static_cast<int>(prefix.size());
  // A name no longer than the prefix has nothing left after it, so it stays as it is.
  if (name.length() <= len) return;
  shortstr head(255, prefix.data(), len, csAnsi);
  shortstr start = part(name, 1, len);
  if (start.compareOpt(head, true) != 0) return;
  shortstr rest = part(name, len + 1, name.length() - len);
  // The prefix is dropped only when a class and a field still follow. In "P.CLASS.FIELD" the
  // prefix P goes; in "P.FIELD" it stays, and P is then looked up as a class name.
  if (separatorAt(rest) == 0) return;
  name.assign(rest);
}

// A null group is allowed, so the result of findGroup can be passed in directly. A true answer
// therefore also proves that the group was not null, which callers rely on before dereferencing
// it. Whether case counts is decided by the group's own library, not by the scope's.
bool varRegistry::lookupIn(varGroup* group, const shortstr& name, std::int16_t& n) {
  n = 0;
  fmtdef* def = nullptr;
  if (group == nullptr || !group->getDefinition(def)) return false;
  return def->findfield(name, n, libFieldNamesIgnoreCase(group->library));
}

// Decides by the group's library, not by a scope, so groups of other libraries are visible without
// a look at the mask. Within the connection library two tests must pass: the class's value word
// and the column's 12 bits must each share at least one bit with the mask. With mask 4, column
// bits 6 are visible and column bits 3 are hidden.
bool varRegistry::fieldVisible(const varGroup& group, std::int16_t n) {
  if (!inConnection(frefscope{group.library})) return true;
  fmtdef* def = nullptr;
  if (!const_cast<varGroup&>(group).getDefinition(def)) return true;
  if (group.kind < kindIdentBase &&
      (def->valueword() & currentConnection().connectionAccessMask()) == 0)
    return false;
  // A number that is no column, such as 0, is answered by the class test alone.
  // findConnectionClass uses this to ask about a class as a whole.
  if (n < 1 || n > def->fieldcount()) return true;
  return (def->getcol12bits(n) & currentConnection().connectionAccessMask()) != 0;
}

// The notation flag has no effect in a connection scope, which takes its own path before anything
// else. In both paths a failed look-up leaves the empty reference in out.
bool varRegistry::resolveName(const frefscope& scope, const shortstr& rawName, fref& out,
                              bool notation) {
  if (inConnection(scope)) return resolveConnection(scope, rawName, out);
  const shortstr name = trimmed(rawName);
  dataContext* ctx = name.empty() ? nullptr : lookupContext();
  if (ctx != nullptr && resolveNameIn(*ctx, scope, name, out, notation)) return true;
  notFound(out);
  return false;
}

// The kinds of name, tried in order; each step writes `out` only when it finds the name.
bool varRegistry::resolveNameIn(dataContext& ctx, const frefscope& scope, const shortstr& name,
                                fref& out, bool notation) {
  // A name with a separator is settled here: when its class or field is unknown, no other kind of
  // name is tried.
  if (const int sep = separatorAt(name); sep != 0)
    return resolveQualifiedName(ctx, scope, name, sep, out);
  const bool plain = isPlainName(name);
  // A "#" name is final as well, found or not; it reaches neither variables nor constants.
  if (plain && name.data()[0] == '#') return resolveHashName(ctx, scope, name, out);
  // Variables come before constants, so a variable hides a constant of the same name.
  if (plain && resolveVariableName(ctx, scope, name, out)) return true;
  if (notation) {
    // With the notation flag a class name stands for the class's notation item, which
    // the driver does not carry: reaching it fails loudly instead of answering "not
    // found".
    std::int32_t kind = 0;
    if (findClassKind(scope, name, kind)) raiseStub("tqiAppfmt::make");
  }
  return plain && resolveConstantName(ctx, scope, name, out);
}

// "CLASS.FIELD": the field of a class of the scope's library.
bool varRegistry::resolveQualifiedName(dataContext& ctx, const frefscope& scope,
                                       const shortstr& name, int separator, fref& out) {
  // Refuses ".FIELD" and "CLASS.", so that both parts handed on below have at least one character.
  if (separator == 1 || separator == name.length()) return false;
  std::int32_t kind = 0;
  if (!findClassKind(scope, part(name, 1, separator - 1), kind)) return false;
  std::int16_t n = 0;
  if (!lookupIn(findGroup(ctx, scope, kind), part(name, separator + 1, name.length() - separator),
                n))
    return false;
  found(out, scope, kind, n);
  return true;
}

// "#" names: a numbered hash variable ("#1".."#60", with "F" or "D0".."D15" after the
// number), else a named one of the hash group.
bool varRegistry::resolveHashName(dataContext& ctx, const frefscope& scope, const shortstr& name,
                                  fref& out) {
  if (name.length() == 1) return false;
  // The hash group must exist even for the numbered forms, although their group and number are
  // worked out from the text alone.
  varGroup* hash = findGroup(ctx, scope, kindHashVars);
  if (hash == nullptr) return false;
  shortstr upper(255, csNative);
  upper.assign(name);
  upper.toUpper();
  std::int32_t group = 0;
  std::int16_t number = 0;
  // Numbered forms win over named hash variables. A text that only resembles one, such as "#61",
  // fails here and is still looked up as a name in the definition.
  if (numberedHashVariable(upper, group, number)) {
    found(out, scope, group, number);
    return true;
  }
  fmtdef* def = nullptr;
  if (hash->getDefinition(def) && def->findfield(upper, number, true)) {
    found(out, scope, kindHashVars, number);
    return true;
  }
  return false;
}

// A variable: class variables, instance variables up the superclasses, the class's
// instance and task variables, event parameters, then the file classes of the library
// (the class found last time first).
bool varRegistry::resolveVariableName(dataContext& ctx, const frefscope& scope,
                                      const shortstr& name, fref& out) {
  // The order of these steps decides which variable hides which when names collide. The steps for
  // classWord and classIdent are skipped when the scope has no such value.
  std::int16_t n = 0;
  if (scope.classWord != 0 && lookupIn(findGroup(ctx, scope, kindClassVars), name, n)) {
    found(out, scope, kindClassVars, n);
    return true;
  }
  if ((scope.instance != nullptr || scope.classIdent != 0) &&
      resolveUpSuperclasses(ctx, scope, kindInstVars, name, out))
    return true;
  if (scope.classIdent != 0) {
    if (resolveUpSuperclasses(ctx, scope, kindInstanceVars, name, out)) return true;
    // The move to the task variables' scope is made on a copy, because the later steps still need
    // the original scope.
    frefscope t = scope;
    if (t.toTaskVarsScope() && resolveUpSuperclasses(ctx, t, kindTaskVars, name, out)) return true;
  }
  if (scope.classWord != 0 && lookupIn(findGroup(ctx, scope, kindEventParams), name, n)) {
    found(out, scope, kindEventParams, n);
    return true;
  }
  return resolveFileClassField(ctx, scope, name, out);
}

// A field of group `kind` in the scope or, up to superclassLevels up, its superclasses'.
bool varRegistry::resolveUpSuperclasses(dataContext& ctx, const frefscope& scope,
                                        std::int32_t kind, const shortstr& name, fref& out) {
  // The walk changes a copy, and the reference is built with that copy. A variable inherited from
  // a superclass thus refers to the scope in which it was found, not to the one asked for.
  frefscope s = scope;
  std::int16_t n = 0;
  for (int level = 0; level < superclassLevels; ++level) {
    if (lookupIn(findGroup(ctx, s, kind), name, n)) {
      found(out, s, kind, n);
      return true;
    }
    if (!s.toSuperclass()) break;
  }
  return false;
}

// A field of one of the library's file classes seen by the context's task; the class
// found remembered for the next look-up.
bool varRegistry::resolveFileClassField(dataContext& ctx, const frefscope& scope,
                                        const shortstr& name, fref& out) {
  std::int16_t n = 0;
  // This affects the answer as well as the speed: when two classes both have the field, the class
  // remembered from an earlier look-up wins over the order of the walk below.
  if (lastClass != 0) {
    if (varGroup* g = findGroup(ctx, scope, lastClass); g != nullptr && lookupIn(g, name, n)) {
      found(out, scope, lastClass, n);
      return true;
    }
  }
  for (varGroup* g = nullptr; nextGroupOfLibrary(scope, g);) {
    // The walk may also hand out groups of other libraries, hash groups and groups that are no
    // file class; these are passed over. lastClass is skipped because it has just been tried.
    if (g->library != scope.owner || g->kind >= kindIdentBase || isHashKind(g->kind) ||
        g->kind == lastClass || !isClassKind(g->kind))
      continue;
    // A group that is not shared counts only for its own task. A context without a task is treated
    // as belonging to the main task.
    if (!(g->shared || g->task == (ctx.task() != nullptr ? ctx.task() : mainTask()))) continue;
    if (lookupIn(g, name, n)) {
      lastClass = g->kind;
      found(out, scope, g->kind, n);
      return true;
    }
  }
  return false;
}

// A constant of the scope's constants group.
bool varRegistry::resolveConstantName(dataContext& ctx, const frefscope& scope,
                                      const shortstr& name, fref& out) {
  varGroup* constants = findGroup(ctx, scope, kindConstants);
  fmtdef* def = nullptr;
  std::int16_t n = 0;
  if (constants == nullptr || !constants->getDefinition(def) || !def->findfield(name, n, true))
    return false;
  found(out, scope, kindConstants, n);
  return true;
}

// The plain look-up comes first; the text is parsed as a notation path only when that fails. The
// parse counts as a success only if it reports 0 and leaves a reference that is not empty.
// Otherwise out is reset, so nothing of a partial parse remains in it.
bool varRegistry::resolve(const frefscope& scope, const shortstr& name, fref& out) {
  if (resolveName(scope, name, out, false)) return true;
  std::int32_t position = 0;
  std::int32_t length = 0;
  shortstr t = trimmed(name);
  if (!t.empty() &&
      out.fromText(scope, csNative, t.data(), t.length(), position, length, false) == 0 &&
      !out.isEmpty())
    return true;
  notFound(out);
  return false;
}

bool varRegistry::resolveConnection(const frefscope& scope, const shortstr& rawName, fref& out,
                                    std::span<const std::int32_t> among) {
  shortstr name = trimmed(rawName);
  stripQualifierPrefix(name);
  // out is emptied before the first test, so each return of false below leaves the empty reference
  // behind.
  notFound(out);
  if (name.empty()) return false;
  dataContext* ctx = lookupContext();
  if (ctx == nullptr) return false;
  const int sep = separatorAt(name);
  if (sep == 0) {
    // An unqualified name takes the first match in bucket order. A hidden field does not end the
    // search: the walk goes on, and a visible field of the same name in a later class is found.
    for (int b = 0; b < groupBuckets; ++b) {
      for (varGroup* g = bucket(b); g != nullptr; g = g->next) {
        if (g->library != currentConnection().connectionLibrary() || !isClassKind(g->kind))
          continue;
        // An empty list of kinds means no restriction here, which is why resolveFieldNameAmong has
        // to refuse an empty list itself.
        if (!among.empty() && std::find(among.begin(), among.end(), g->kind) == among.end())
          continue;
        std::int16_t n = 0;
        if (lookupIn(g, name, n) && fieldVisible(*g, n)) {
          found(out, scope, g->kind, n);
          return true;
        }
      }
    }
    return false;
  }
  if (sep == 1 || sep == name.length()) return false;
  std::int32_t kind = 0;
  if (!findConnectionClass(scope, part(name, 1, sep - 1), kind)) return false;
  varGroup* g = findGroup(*ctx, scope, kind);
  std::int16_t n = 0;
  // g may be null, but lookupIn answers false for a null group, so the dereference in the second
  // test is not reached. A hidden field gets the same answer as an unknown one.
  if (!lookupIn(g, part(name, sep + 1, name.length() - sep), n) || !fieldVisible(*g, n)) return false;
  found(out, scope, kind, n);
  return true;
}

// Answers for the connection library alone; with any other scope the result is false and the empty
// reference, without a search.
bool varRegistry::resolveFieldName(const frefscope& scope, const shortstr& name, fref& out) {
  if (!inConnection(scope)) {
    notFound(out);
    return false;
  }
  return resolveConnection(scope, name, out);
}

bool varRegistry::resolveFieldNameAmong(const frefscope& scope, const shortstr& name,
                                        std::span<const std::int32_t> kinds, fref& out) {
  // An empty list must give no match. Passed on, it would be taken as "all classes" by
  // resolveConnection.
  if (!inConnection(scope) || kinds.empty()) {
    notFound(out);
    return false;
  }
  return resolveConnection(scope, name, out, kinds);
}

bool varRegistry::findConnectionClass(const frefscope& scope, const shortstr& rawName,
                                      std::int32_t& kind) {
  kind = 0;
  const shortstr name = trimmed(rawName);
  dataContext* ctx = lookupContext();
  if (name.empty() || ctx == nullptr) return false;
  for (int b = 0; b < groupBuckets; ++b) {
    for (varGroup* g = bucket(b); g != nullptr; g = g->next) {
      if (g->library != scope.owner || !isClassKind(g->kind)) continue;
      // The first class with this name decides. If the mask refuses it, the function returns false
      // at once instead of trying further groups, and the caller cannot tell a hidden class from a
      // missing one.
      if (g->name.compareOpt(name, libNamesIgnoreCase(g->library)) != 0) continue;
      // The class's stored definition flags must meet the connection's mask.
      if (g->dataFile != nullptr) {
        // With a data file at hand, the flags are asked for by file and class name; without one,
        // the class test of fieldVisible on the group's definition takes their place.
        const std::uint32_t flags = curSlotDefFlags(g->dataFile, g->name);
        if ((flags & currentConnection().connectionAccessMask()) == 0) return false;
      } else if (!fieldVisible(*g, 0)) {
        return false;
      }
      kind = g->kind;
      return true;
    }
  }
  return false;
}

bool varRegistry::findClassKind(const frefscope& scope, const shortstr& rawName, std::int32_t& kind) {
  kind = 0;
  if (inConnection(scope)) return findConnectionClass(scope, rawName, kind);
  const shortstr name = trimmed(rawName);
  if (name.empty()) return false;
  for (varGroup* g = nullptr; nextGroupOfLibrary(scope, g);) {
    // Class headers can be named here too, unlike in findConnectionClass, which accepts file
    // classes only.
    if (!isClassKind(g->kind) && g->kind != kindClassHeader) continue;
    // Temporary classes count only in the scope's own library; those of other libraries met on the
    // walk are ignored.
    if (g->library != scope.owner && g->kind >= tempClassFirst && g->kind <= tempClassLast) continue;
    if (g->name.compareOpt(name, libNamesIgnoreCase(g->library)) == 0) {
      kind = g->kind;
      return true;
    }
  }
  return false;
}

bool varRegistry::resolveClassName(const frefscope& scope, const shortstr& name,
                                   frefscope& outScope, std::int32_t& kind) {
  // Set before the search, so outScope holds the given scope whether or not a class is found.
  outScope = scope;
  if (findClassKind(scope, name, kind)) return true;
  // A class reached through a notation path naming a library class: the library's
  // own look-up, which the driver does not carry.
  std::int32_t ident = 0;
  // dynamic_cast reads the object it is given, so the owner must first be known to be an open
  // library; a pointer to a closed one must not reach the cast.
  tqappfileStd* lib = libraryList::isOpenLibrary(scope.owner)
                          ? dynamic_cast<tqappfileStd*>(scope.owner)
                          : nullptr;
  if (lib != nullptr && separatorAt(trimmed(name)) > 1) {
    (void)libraryList::resolveClassName(trimmed(name), lib, ident);
  }
  return false;
}

bool varRegistry::lookupInScope(const frefscope& scope, std::int32_t kind, fmtdef*& definition,
                                bool& temporary, bool& caseSensitive) {
  // The outputs get their values before the first return, so on failure the definition is null and
  // caseSensitive still reflects the scope's library.
  definition = nullptr;
  temporary = false;
  caseSensitive = !libFieldNamesIgnoreCase(scope.owner);
  dataContext* ctx = lookupContext();
  if (ctx == nullptr) return false;
  // The floating and decimal hash groups have no look-up of their own: they are variants of the
  // same variables, whose definition belongs to kindHashVars.
  if (isHashKind(kind)) kind = kindHashVars;
  varGroup* g = findGroup(*ctx, scope, kind);
  return g != nullptr && g->getDefinition(definition);
}

// ref is both input and output: it holds the previous match, and the search goes on behind it. To
// list all matches, start with an empty reference and pass the result back in until the answer is
// false.
bool varRegistry::resolveNext(const frefscope& scope, const shortstr& rawName, fref& ref,
                              bool abbreviation) {
  if (inConnection(scope)) return resolveNextConnection(scope, rawName, ref, abbreviation);
  // Both values must be read before notFound empties the reference two lines below.
  std::int32_t startGroup = ref.rawGroup();
  std::int16_t position = ref.rawNumber();
  notFound(ref);
  shortstr name = trimmed(rawName);
  dataContext* ctx = lookupContext();
  if (ctx == nullptr) return false;
  std::int32_t namedClass = 0;
  if (const int sep = separatorAt(name); sep > 1 && sep < name.length()) {
    if (!findClassKind(scope, part(name, 1, sep - 1), namedClass)) return false;
    // A previous match in another class means that the continued search does not fit this
    // qualified name, so it ends here.
    if (startGroup != 0 && startGroup != namedClass) return false;
    name = part(name, sep + 1, name.length() - sep);
  }
  // The groups in their search order.
  std::vector<std::int32_t> order;
  if (namedClass != 0) {
    order.push_back(namedClass);
  } else {
    order.push_back(kindHashVars);
    if (scope.classWord != 0) order.push_back(kindClassVars);
    // Several groups can have the same kind, for instance one per task. The set keeps each kind
    // once and in ascending order, which gives repeated calls a stable order to continue in.
    std::set<std::int32_t> classes;
    for (varGroup* g = nullptr; nextGroupOfLibrary(scope, g);)
      if (g->library == scope.owner && isClassKind(g->kind)) classes.insert(g->kind);
    order.insert(order.end(), classes.begin(), classes.end());
    order.push_back(kindConstants);
  }
  std::size_t at = 0;
  // Continues at the group of the previous match. A match in a floating or decimal hash group is
  // looked for under kindHashVars, the only hash entry in the order. A group that is not in the
  // order ends the search.
  if (startGroup != 0) {
    while (at < order.size() && order[at] != (isHashKind(startGroup) ? kindHashVars : startGroup)) ++at;
    if (at == order.size()) return false;
  } else {
    position = 0;
  }
  // position applies only to the first group visited. If the last match was field 3 of class 12
  // and class 15 comes next, class 12 is searched behind field 3 and class 15 from its start.
  for (; at < order.size(); ++at, position = 0) {
    const std::int32_t kind = order[at];
    // Constants are searched in the item table rather than in a group's definition, so the number
    // found is an item number.
    if (kind == kindConstants) {
      int n = position;
      if (itemNames::findNext(name, n, !abbreviation)) {
        found(ref, scope, kindConstants, static_cast<std::int16_t>(n));
        return true;
      }
      continue;
    }
    varGroup* g = findGroup(*ctx, scope, kind);
    fmtdef* def = nullptr;
    if (g == nullptr || !g->getDefinition(def)) continue;
    std::int16_t n = position;
    if (def->findfieldfrom(name, n, libFieldNamesIgnoreCase(g->library), !abbreviation)) {
      found(ref, scope, kind, n);
      return true;
    }
    if (namedClass != 0) return false;
  }
  return false;
}

bool varRegistry::resolveNextConnection(const frefscope& scope, const shortstr& rawName,
                                        fref& ref, bool abbreviation) {
  // As in resolveNext, the previous match has to be saved before the reference is emptied.
  std::int32_t startGroup = ref.rawGroup();
  std::int16_t position = ref.rawNumber();
  notFound(ref);
  shortstr name = trimmed(rawName);
  stripQualifierPrefix(name);
  dataContext* ctx = lookupContext();
  if (ctx == nullptr || !inConnection(scope)) return false;
  std::int32_t namedClass = 0;
  if (const int sep = separatorAt(name); sep > 1 && sep < name.length()) {
    if (!findConnectionClass(scope, part(name, 1, sep - 1), namedClass)) return false;
    if (startGroup != 0 && startGroup != namedClass) return false;
    name = part(name, sep + 1, name.length() - sep);
  }
  // The ascending order of the set is what lets the loop below skip finished classes by comparing
  // kinds. For a qualified name the set holds at most the named class.
  std::set<std::int32_t> classes;
  for (int b = 0; b < groupBuckets; ++b)
    for (varGroup* g = bucket(b); g != nullptr; g = g->next)
      if (g->library == currentConnection().connectionLibrary() && isClassKind(g->kind) &&
          (namedClass == 0 || g->kind == namedClass))
        classes.insert(g->kind);
  for (std::int32_t kind : classes) {
    if (startGroup != 0 && kind < startGroup) continue;
    // With a previous match at field 3 of class 12, class 10 is skipped, class 12 continues behind
    // field 3, and class 15 starts at 0.
    std::int16_t n = kind == startGroup ? position : 0;
    varGroup* g = findGroup(*ctx, scope, kind);
    fmtdef* def = nullptr;
    if (g == nullptr || !g->getDefinition(def)) continue;
    // findfieldfrom moves n on with each match, so a hidden field is stepped over and the search
    // continues in the same class.
    while (def->findfieldfrom(name, n, libFieldNamesIgnoreCase(g->library), !abbreviation)) {
      if (fieldVisible(*g, n)) {
        found(ref, scope, kind, n);
        return true;
      }
    }
  }
  return false;
}

bool varRegistry::resolveInContext(const frefscope& scope, const shortstr& name, fref& out,
                                   bool) {
  // What out holds on entry matters: resolveNext searches behind it, so a fresh search needs an
  // empty reference.
  if (resolveNext(scope, name, out, false)) return true;
  if (out.extendByAttribute()) return true;
  notFound(out);
  return false;
}

// The name stays empty when there is no context or no such group.
void varRegistry::groupName(const frefscope& scope, std::int32_t kind, shortstr& out) {
  out.assignBuffer(nullptr, 0, csNative);
  dataContext* ctx = lookupContext();
  if (ctx == nullptr) return;
  if (varGroup* g = findGroup(*ctx, scope, kind)) out.assign(g->name);
}

void varRegistry::refNameText(const fref& ref, bool withClass, bool, shortstr& out) {
  out.assignBuffer(nullptr, 0, csNative);
  const std::int32_t group = ref.rawGroup();
  const std::int16_t number = ref.rawNumber();
  // Constants are named by the item table, so this case needs neither a context nor a group.
  if (group == kindConstants) {
    itemNames::name(number, out);
    return;
  }
  // Number 0 stands for no field, and the text stays empty.
  if (number == 0) return;
  dataContext* ctx = lookupContext();
  varGroup* g = ctx != nullptr ? findGroup(*ctx, ref.scope, group) : nullptr;
  fmtdef* def = nullptr;
  shortstr field(255, csNative);
  if (g != nullptr && g->getDefinition(def) && number <= def->fieldcount()) def->fieldname(number, field);
  // One test covers three cases: no group or definition, a number past the last field, and a field
  // without a name. Beyond this point g is known to be set, which the class name below depends on.
  if (field.empty()) {
    out.assignCString("#???", csNeutral);
    return;
  }
  if (withClass && isClassKind(group)) {
    out.assign(g->name);
    out.appendChar(separatorChar(), csNeutral);
  }
  out.append(field);
  // The reverse of numberedHashVariable: group kindHashVars + 13 with a field named "#5" gives
  // "#5D12", and kindHashFloat gives "#5F". Numbers above 60 are named hash variables, which have
  // no such variants.
  if (isHashKind(group) && group != kindHashVars && number <= 60) {
    if (group == kindHashFloat) {
      out.appendChar('F', csNeutral);
    } else {
      out.appendChar('D', csNeutral);
      const std::string d = std::to_string(group - kindHashVars - 1);
      out.appendBuffer(d.data(), static_cast<int>(d.size()), csNeutral);
    }
  }
}

void varRegistry::fieldType(const fref& ref, ftyp& out, shortstr& className) {
  out = ftyp();
  // This default stays in place for each early return below, so an unknown field and a missing
  // context give the same answer.
  out.length = 11;
  className.assignBuffer(nullptr, 0, csNative);
  const std::int32_t group = ref.rawGroup();
  const std::int16_t number = ref.rawNumber();
  if (group == kindConstants) {
    out.type = ftInteger;
    return;
  }
  dataContext* ctx = lookupContext();
  if (ctx == nullptr || number < 1) return;
  varGroup* g = findGroup(*ctx, ref.scope, group);
  fmtdef* def = nullptr;
  if (g == nullptr || !g->getDefinition(def) || number > def->fieldcount()) return;
  // A hidden field keeps the default type, just as if it did not exist.
  if (!fieldVisible(*g, number)) return;
  def->fieldtype(number, out);
  // The definition describes the variable in its basic form, so the subtype is corrected after
  // reading it: group kindHashVars + 13 gives subtype 12, its number of decimals, and the floating
  // group gives 24.
  if (isHashKind(group) && group != kindHashVars && number <= 60)
    out.subtype = static_cast<std::uint8_t>(group == kindHashFloat ? 24 : group - kindHashVars - 1);
  if (out.type == ftObject) def->objclassname(number, className);
}

// On false, out is left as the caller passed it.
bool varRegistry::fieldColumn8(const fref& ref, fval& out) {
  dataContext* ctx = lookupContext();
  varGroup* g = ctx != nullptr ? findGroup(*ctx, ref.scope, ref.rawGroup()) : nullptr;
  fmtdef* def = nullptr;
  if (g == nullptr || !g->getDefinition(def)) return false;
  def->getcol8(ref.rawNumber(), out);
  return true;
}

bool varRegistry::refExists(const fref& ref) {
  // A reference through an item is judged by the item alone; group and number are not looked at.
  if (ref.item() != nullptr) return !ref.item()->isOrphan();
  dataContext* ctx = lookupContext();
  varGroup* g = ctx != nullptr ? findGroup(*ctx, ref.scope, ref.rawGroup()) : nullptr;
  fmtdef* def = nullptr;
  if (g == nullptr || !g->getDefinition(def)) return false;
  const std::int16_t n = ref.rawNumber();
  // Number 0 asks for the class itself, which exists once its group has a definition.
  if (n == 0) return true;
  return n >= 1 && n <= def->fieldcount() && fieldVisible(*g, n);
}

void varRegistry::completeName(lsttype& list, const frefscope& scope, const shortstr& rawPartial) {
  const shortstr partial = trimmed(rawPartial);
  dataContext* ctx = lookupContext();
  if (ctx == nullptr) return;
  // Groups of the same class can occur more than once and would offer the same text again. The
  // comparison is by bytes, so texts that differ only in case are both kept.
  std::set<std::string> seen;
  auto add = [&](const shortstr& text) {
    const std::string key(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.length()));
    if (!seen.insert(key).second) return;
    std::int32_t line = 0;
    // A line that cannot be inserted is dropped, and the remaining names are still added.
    list.insertline(list.linecount() + 1, &text, 0, line).ignore();
  };
  auto collect = [&](varGroup* g, bool qualified) {
    fmtdef* def = nullptr;
    if (g == nullptr || !g->getDefinition(def)) return;
    // Steps through the fields whose names begin with the partial text. n is moved on by
    // findfieldfrom itself, so the continue statements below cannot stay on the same field.
    for (std::int16_t n = 0; def->findfieldfrom(partial, n, libFieldNamesIgnoreCase(g->library), false);) {
      if (!fieldVisible(*g, n)) continue;
      shortstr field(255, csNative);
      def->fieldname(n, field);
      if (field.empty()) continue;
      shortstr text(255, csNative);
      // Class fields are offered as "CLASS.FIELD", since the same field name may occur in several
      // classes; the text can be given back to the resolvers as it is.
      if (qualified) {
        text.assign(g->name);
        text.appendChar(separatorChar(), csNeutral);
      }
      text.append(field);
      add(text);
    }
  };
  // A connection scope is offered file class fields only. Elsewhere, hash variables are listed
  // only once the partial text starts with "#", so an empty text does not bring them up.
  if (!inConnection(scope)) {
    if (!partial.empty() && partial.data()[0] == '#') collect(findGroup(*ctx, scope, kindHashVars), false);
    if (scope.classWord != 0) collect(findGroup(*ctx, scope, kindClassVars), false);
    if (scope.classWord != 0) collect(findGroup(*ctx, scope, kindEventParams), false);
    collect(findGroup(*ctx, scope, kindConstants), false);
  }
  // Unlike the unqualified look-up in resolveFileClassField, this does not filter groups by task;
  // repeated texts are caught by seen.
  for (int b = 0; b < groupBuckets; ++b)
    for (varGroup* g = bucket(b); g != nullptr; g = g->next)
      if (g->library == scope.owner && isClassKind(g->kind)) collect(g, true);
}
