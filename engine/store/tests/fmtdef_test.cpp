// File-class definitions: type words, the pseudo-definitions, fields and indexes, the
// name index, and the stored blob with its checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/base/byteorder.h"
#include "engine/store/fmtdef.h"
#include "engine/store/keyblock.h"
#include "engine/store/lsttype.h"
#include "rowfixtures.h"

namespace {

// The buffer gets its size from getdisklen and todisk receives only a pointer, so the two must
// agree on the length or todisk writes past the end. The result is a copy that the tests can
// damage or reread without touching def.
bytes blobOf(fmtdef& def) {
  bytes b(static_cast<std::size_t>(def.getdisklen()));
  def.todisk(b.data());
  return b;
}

shortstr native(const char* s) { return shortstr(255, s, csNative); }

// A definition with 50 fields of assorted types and every attribute set, and 3
// indexes.
fmtdef* bigDefinition() {
  errnum e = 0;
  fmtdef* def = memNew<fmtdef>(e);
  const std::int32_t types[] = {ftChar, ftInteger, ftNumber, ftDate, ftBoolean, ftSequence, ftPacked,
                                ftList, ftChar, ftNumber};
  for (int n = 1; n <= 50; ++n) {
    // n % 10 starts at types[1] for field 1 and comes back to types[0] at fields 10, 20 and so on.
    // The lengths run from 7 to 350, so some don't fit in a single byte: field 50 is an ftChar
    // with subtype 2 and length 350.
    ftyp t = fieldType(types[n % 10], static_cast<std::uint8_t>(n % 3), n * 7);
    def->settype(n, t);
    std::string name = "Field" + std::to_string(n);
    def->setfieldname(n, native(name.c_str()));
    def->setfieldnametext(n, native(("Second " + name).c_str()));
    def->setcol4(n, n % 4);
    // -1 asks for the next free ordinal, so fields 5, 10, ... 50 take the ordinals 1 to 10. The
    // other fields get 0, which means none.
    def->setcol6(n, n % 5 == 0 ? -1 : 0, 0);
    // The second byte is the field's own number, so tokens stored under the wrong field show up in
    // the comparison.
    const std::uint8_t tokens[] = {0x83, static_cast<std::uint8_t>(n)};
    // The attributes fall at different intervals, so the stored form has to cope with gaps. Field
    // 1 gets none of the conditional ones, while field 42 gets tokens here, a class name and
    // access bits. No field up to 50 is a multiple of both 7 and 9, so none has both token lists.
    if (n % 7 == 0) def->setcol7(n, 4, tokens, 2);
    if (n % 9 == 0) def->setcol8(n, 5, tokens, 2);
    if (n % 6 == 0) def->setobjclassname(n, native("Klasse"));
    def->setcol10(n, n * 1000);
    if (n % 8 == 0) def->setcol11(n, native("elf"));
    if (n % 3 == 0) def->setcol12bits(n, 0x5A);
  }
  def->setindexname(1, native("ByName"));
  def->setsinglesegment(1, 1, 20, 0, 1, 0, 1);
  def->setindexname(2, native("ByNumber"));
  def->setindextext(2, native("numbers"));
  def->setsinglesegment(2, 2, 4, 0, 0, 1, 0);
  def->appendindexsegment(2, 3, 8, 0, 0, 0);
  def->setindexname(3, native("Composite"));
  // Nine segments, on fields 11 to 19, fill the index to its limit; a tenth append would be
  // ignored, as the IndexSegments test shows.
  for (int j = 1; j <= 9; ++j) def->appendindexsegment(3, static_cast<std::int16_t>(j + 10), 5, 1, 1, 1);
  def->setname(native("Pupils"), true);
  def->setname(native("Schueler"), true);
  def->setvalueword(0x01020304);
  return def;
}

// Compares through the getters alone, so it sees what a caller would see and not how the data is
// kept. The ASSERT lines need a void function, and they leave only this helper: the calling test
// goes on after a fatal mismatch.
void expectSameDefinition(fmtdef& a, fmtdef& b) {
  // This must be fatal, because the loop below runs to a's count and reads b with the same
  // numbers.
  ASSERT_EQ(a.fieldcount(), b.fieldcount());
  for (int n = 1; n <= a.fieldcount(); ++n) {
    SCOPED_TRACE(n);
    ftyp ta, tb;
    a.fieldtype(n, ta);
    b.fieldtype(n, tb);
    EXPECT_EQ(ta.type, tb.type);
    EXPECT_EQ(ta.subtype, tb.subtype);
    EXPECT_EQ(ta.length, tb.length);
    shortstr sa, sb;
    a.fieldname(n, sa);
    b.fieldname(n, sb);
    EXPECT_EQ(text(sa), text(sb));
    a.fieldsecondtext(n, sa);
    b.fieldsecondtext(n, sb);
    EXPECT_EQ(text(sa), text(sb));
    EXPECT_EQ(a.getcol4(n), b.getcol4(n));
    std::uint32_t fa = 0, fb = 0;
    EXPECT_EQ(a.getcol6(n, fa), b.getcol6(n, fb));
    EXPECT_EQ(fa, fb);
    std::uint8_t ca = 0, cb = 0;
    const std::uint8_t *da = nullptr, *db = nullptr;
    std::int32_t la = 0, lb = 0;
    a.getcol7tokens(n, ca, da, la);
    // Pointer and length are turned into a byte vector so that content and length are compared
    // together. With a length of 0 the range is empty, and a null pointer would do no harm either.
    bytes ba(da, da + la);
    b.getcol7tokens(n, cb, db, lb);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(hex(ba), hex(bytes(db, db + lb)));
    a.getcol8tokens(n, ca, da, la);
    ba.assign(da, da + la);
    b.getcol8tokens(n, cb, db, lb);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(hex(ba), hex(bytes(db, db + lb)));
    a.objclassname(n, sa);
    b.objclassname(n, sb);
    EXPECT_EQ(text(sa), text(sb));
    EXPECT_EQ(a.getcol10(n), b.getcol10(n));
    a.getcol11(n, sa);
    b.getcol11(n, sb);
    EXPECT_EQ(text(sa), text(sb));
    EXPECT_EQ(a.getcol12bits(n), b.getcol12bits(n));
  }
  ASSERT_EQ(a.indexcount(), b.indexcount());
  for (int k = 1; k <= a.indexcount(); ++k) {
    SCOPED_TRACE(k);
    shortstr sa, sb;
    a.indexname(k, sa);
    b.indexname(k, sb);
    EXPECT_EQ(text(sa), text(sb));
    a.indextext(k, sa);
    b.indextext(k, sb);
    EXPECT_EQ(text(sa), text(sb));
    EXPECT_EQ(a.indexflag(k), b.indexflag(k));
    // Fatal for the same reason as the field count: the segment loop takes its limit from a only.
    ASSERT_EQ(a.indexsegcount(k), b.indexsegcount(k));
    for (int j = 1; j <= a.indexsegcount(k); ++j) {
      // These start uninitialised, so indexsegment has to write all five outputs for every segment
      // in range.
      std::int16_t f1, f2;
      std::uint8_t l1, l2, s1, s2, a1, a2, b1, b2;
      a.indexsegment(k, j, f1, l1, s1, a1, b1);
      b.indexsegment(k, j, f2, l2, s2, a2, b2);
      EXPECT_EQ(f1, f2);
      EXPECT_EQ(l1, l2);
      EXPECT_EQ(s1, s2);
      EXPECT_EQ(a1, a2);
      EXPECT_EQ(b1, b2);
    }
  }
  EXPECT_EQ(a.word(), b.word());
  EXPECT_EQ(a.valueword(), b.valueword());
  // The return values are compared too, so a name number that one definition has and the other
  // lacks is a mismatch even if both strings are empty. bigDefinition sets two names, which makes
  // the third a check of the "not there" answer.
  for (int k = 1; k <= 3; ++k) {
    shortstr sa, sb;
    EXPECT_EQ(a.namestring(k, sa), b.namestring(k, sb));
    EXPECT_EQ(text(sa), text(sb));
  }
}

TEST(Fmtdef, TypeWords) {
  ftyp t;
  // The word splits into subtype 0x02 in the top byte, type code 0x19 in the next, and the length
  // 5 in the low 16 bits.
  fmtdef::decodetypeword(0x02190005, t);
  EXPECT_EQ(t.type, ftNumber);
  EXPECT_EQ(t.subtype, 2);
  EXPECT_EQ(t.length, 5);
  // A zero word is not an error: it decodes to text of length 0.
  fmtdef::decodetypeword(0, t);
  EXPECT_EQ(t.type, ftChar);
  EXPECT_EQ(t.length, 0);
  // 0xFFFF in the length half is a marker and not 65535; it decodes to the length 10000000.
  fmtdef::decodetypeword(0x0015FFFF, t);
  EXPECT_EQ(t.type, ftChar);
  EXPECT_EQ(t.length, 10000000);
  EXPECT_EQ(fmtdef::encodetypeword(fieldType(ftNumber, 2, 5)), 0x02190005u);
  // 70000 is 0x11170 and doesn't fit in 16 bits. Plain truncation would leave 0x1170, a wrong but
  // believable length, so the marker 0xFFFF is expected. The exact length is lost: reading the
  // marker back gives 10000000.
  EXPECT_EQ(fmtdef::encodetypeword(fieldType(ftChar, 0, 70000)) & 0xFFFF, 0xFFFFu);
}

TEST(Fmtdef, PseudoDefinitions) {
  ASSERT_TRUE(fmtdef::makepseudodefs());
  fmtdef* rdf = fmtdef::rdf();
  EXPECT_EQ(rdf->fieldcount(), 12);
  EXPECT_EQ(fmtdef::rdi()->fieldcount(), 3);
  shortstr name;
  rdf->fieldname(3, name);
  // The field names are made from the definition's name and the field's number.
  EXPECT_EQ(text(name), "RDF3");
  fmtdef::rdi()->fieldname(2, name);
  EXPECT_EQ(text(name), "RDI2");
  ftyp t;
  rdf->fieldtype(4, t);
  EXPECT_EQ(t.type, ftInteger);
  EXPECT_EQ(t.subtype, 0x20);
  EXPECT_EQ(rdf->getcol4(2), 1);
  // An ordinary data field without access bits answers all ones (see
  // FieldWithoutAccessBitsIsVisible), but this field of the pseudo-definition answers 0.
  EXPECT_EQ(rdf->getcol12bits(1), 0u);
}

// A driver unloaded and loaded again in one process frees the pseudo-definitions and
// gets whole new ones (memory checked by the sanitizer's leak check at exit).
TEST(Fmtdef, PseudoDefinitionsAreReleasedAndMadeAgain) {
  ASSERT_TRUE(fmtdef::makepseudodefs());
  fmtdef::releasepseudodefs();
  fmtdef::releasepseudodefs();  // twice is harmless
  // makepseudodefs is not called again after the release, so rdf() itself has to make the
  // definitions when they are gone.
  fmtdef* again = fmtdef::rdf();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->ispseudo());
  EXPECT_EQ(again->fieldcount(), 12);
  EXPECT_EQ(fmtdef::rdi()->fieldcount(), 3);
  errnum e = 0;
  fmtdef plain(e);
  ASSERT_EQ(e, 0);
  // This compares addresses: a new definition's field list points at the very object rdf()
  // returns, not at a copy. That is why plain is created only after the releases above.
  EXPECT_EQ(plain.fieldlist()->definition(), fmtdef::rdf());
}

TEST(Fmtdef, FiftyFieldsThreeIndexesThroughTheStoredForm) {
  fmtdef* def = bigDefinition();
  bytes blob = blobOf(*def);
  errnum e = 0;
  fmtdef back(e);
  ASSERT_EQ(back.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())), 0);
  expectSameDefinition(*def, back);
  // Written again, the blob is byte for byte the same.
  EXPECT_EQ(hex(blobOf(back)), hex(blob));
  std::int16_t n = 0;
  // The stored name is "Field37". The last argument true makes the lookup ignore case, and with
  // false the same spelling must not be found. This also shows that the name index works after
  // reading from the stored form.
  EXPECT_TRUE(back.findfield(native("FIELD37"), n, true));
  EXPECT_EQ(n, 37);
  EXPECT_FALSE(back.findfield(native("FIELD37"), n, false));
  memDelete(def);
}

TEST(Fmtdef, OrdinalsStayDense) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftInteger), fieldType(ftInteger)});
  // Each -1 takes the next ordinal, so the three fields get 1, 2 and 3 in the order of the calls.
  def->setcol6(1, -1, 0);
  def->setcol6(2, -1, 0);
  def->setcol6(3, -1, 0);
  std::uint32_t f = 0;
  EXPECT_EQ(def->getcol6(3, f), 3);
  // Taking away ordinal 1 must close the gap: field 2 moves from 2 to 1 and field 3 from 3 to 2.
  // word() is then 3, one above the highest ordinal left.
  def->setcol6(1, 0, 0);
  EXPECT_EQ(def->getcol6(2, f), 1);
  EXPECT_EQ(def->getcol6(3, f), 2);
  EXPECT_EQ(def->word(), 3);
  memDelete(def);
}

TEST(Fmtdef, IndexSegments) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 10)});
  def->setindexflag(1, 3);
  EXPECT_EQ(def->indexsegcount(1), 1);
  // The definition has a single field, yet segments on fields 2 to 9 are accepted: appending
  // doesn't check that the field exists. These eight and the first one make nine.
  for (int j = 2; j <= 9; ++j) def->appendindexsegment(1, static_cast<std::int16_t>(j), 1, 0, 0, 0);
  def->appendindexsegment(1, 10, 1, 0, 0, 0);  // a tenth is ignored
  // Inserting at position 10 meets the same limit as appending, so the count stays at 9.
  def->addindexsegment(1, 10, 10, 1, 0, 0, 0);
  EXPECT_EQ(def->indexsegcount(1), 9);
  // The later segments move up by one, so the segment on field 2 becomes the first. That is the
  // one findindexbyfield(2) is expected to find below.
  def->removeindexsegment(1, 1);
  std::int16_t f;
  std::uint8_t l, s, a, b;
  def->indexsegment(1, 1, f, l, s, a, b);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(def->indexsegcount(1), 8);
  EXPECT_EQ(def->findindexbyfield(2), 1);
  indexlayout layout;
  def->indexinfo(1, layout);
  // The layout ends with a sequence segment, marked by field -1, that no call above added. Code
  // walking a layout must expect this entry, which is not an ordinary field number.
  EXPECT_EQ(layout.segments[layout.count - 1].field, -1);
  EXPECT_EQ(layout.segments[layout.count - 1].type.type, ftSequence);
  memDelete(def);
}

TEST(Fmtdef, DeletingAFieldRenumbersTheNameIndex) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftInteger), fieldType(ftInteger),
                                fieldType(ftInteger), fieldType(ftInteger)});
  std::int16_t n = 0;
  // Looking F4 up before the deletion shows that the name is indexed while it is still field 4.
  // Afterwards the same name must give 3, so deletefield has to renumber the entries behind the
  // gap as well as drop F2.
  ASSERT_TRUE(def->findfield(native("F4"), n, false));
  def->deletefield(2);
  EXPECT_EQ(def->fieldcount(), 4);
  ASSERT_TRUE(def->findfield(native("F4"), n, false));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(def->findfield(native("F2"), n, false));
  memDelete(def);
}

TEST(Fmtdef, FieldWithoutAccessBitsIsVisible) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 10), fieldType(ftList)});
  EXPECT_EQ(def->getcol12bits(1), 0xFFFFFFFFu);
  EXPECT_EQ(def->getcol12bits(2), 0u);  // not a data type
  memDelete(def);
}

// The access bits are read once a field and kept: every change of the field list
// shows in the next read (a field's own bits set, a field deleted, the fields
// reordered, copied in from another definition, or read from a stored form).
TEST(Fmtdef, AccessBitsFollowEveryChangeOfTheFields) {
  fmtdef* def = makeDefinition({fieldType(ftInteger), fieldType(ftInteger), fieldType(ftInteger)});
  def->setcol12bits(2, 0x11);
  def->setcol12bits(3, 0x22);
  // The reads before the next change matter: they let the bits be kept, so a change that failed to
  // discard them would show as a stale value.
  EXPECT_EQ(def->getcol12bits(1), 0xFFFFFFFFu);
  EXPECT_EQ(def->getcol12bits(2), 0x11u);
  def->setcol12bits(2, 0x33);
  EXPECT_EQ(def->getcol12bits(2), 0x33u);
  def->deletefield(2);
  EXPECT_EQ(def->getcol12bits(2), 0x22u);  // the third field is now the second
  EXPECT_EQ(def->getcol12bits(3), 0u);     // beyond the fields
  // Swapping two fields gives the same result whether the array lists old numbers by new place or
  // the reverse, so this case doesn't settle which one reorderfields takes.
  const std::int16_t order[] = {2, 1};
  def->reorderfields(2, order);
  EXPECT_EQ(def->getcol12bits(1), 0x22u);
  EXPECT_EQ(def->getcol12bits(2), 0xFFFFFFFFu);
  fmtdef* other = makeDefinition({fieldType(ftInteger), fieldType(ftInteger)});
  other->setcol12bits(1, 0x44);
  ASSERT_EQ(def->copyfields(*other), 0);
  EXPECT_EQ(def->getcol12bits(1), 0x44u);
  EXPECT_EQ(def->getcol12bits(2), 0xFFFFFFFFu);
  def->copyfield(2, *other, 1);
  EXPECT_EQ(def->getcol12bits(2), 0x44u);
  // A value not used before: def still answers 0x44 for field 1, so 0x55 can only come from the
  // stored form read next.
  other->setcol12bits(1, 0x55);
  const bytes stored = blobOf(*other);
  ASSERT_EQ(def->makefromdisk(stored.data(), static_cast<std::int64_t>(stored.size())), 0);
  EXPECT_EQ(def->getcol12bits(1), 0x55u);
  EXPECT_EQ(def->getcol12bits(2), 0xFFFFFFFFu);
  memDelete(other);
  memDelete(def);
}

// Blob headers that must be refused: each gives error 1 and the empty definition.
TEST(Fmtdef, MalformedBlobsAreRefused) {
  fmtdef* def = bigDefinition();
  const bytes good = blobOf(*def);
  memDelete(def);
  struct damage {
    const char* what;
    std::function<void(bytes&)> apply;
  };
  // Each case breaks one rule of the header: tag at byte 0, header length at 2, then the ends of
  // the field list at 4, the index list at 8, the blob at 12 and the names at 18. The values are
  // chosen to break little else: 27 lies beyond the 26-byte header, so only its order against the
  // field list's end is wrong.
  const std::vector<damage> cases = {
      {"wrong tag", [](bytes& b) { b[0] = 0x82; }},
      {"too short", [](bytes& b) { b.resize(3); }},
      {"header longer than the blob", [](bytes& b) { putBE16(0xFFFF, b.data() + 2); }},
      {"field list ends before the header", [](bytes& b) { putBE32(10, b.data() + 4); }},
      {"index list ends before the field list", [](bytes& b) { putBE32(27, b.data() + 8); }},
      {"blob end beyond the bytes", [](bytes& b) { putBE32(static_cast<std::uint32_t>(b.size() + 1), b.data() + 12); }},
      {"names end beyond the blob end", [](bytes& b) { putBE32(getBE32(b.data() + 12) + 5, b.data() + 18); }},
      {"field list image cut", [](bytes& b) { putBE32(getBE32(b.data() + 4) - 7, b.data() + 4); }},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    bytes b = good;
    c.apply(b);
    errnum e = 0;
    fmtdef back(e);
    EXPECT_NE(back.makefromdisk(b.data(), static_cast<std::int64_t>(b.size())), 0);
    EXPECT_EQ(back.fieldcount(), 0);
  }
}

TEST(Fmtdef, ShortHeaderTakesTheValueWordFromByteOne) {
  fmtdef* def = makeDefinition({fieldType(ftInteger)});
  bytes b = blobOf(*def);
  memDelete(def);
  // Header of 18 bytes: the names end is not there, so names run to the end of the
  // blob and there is no name index.
  const std::uint32_t e1 = getBE32(b.data() + 4);
  // Keeps the first 18 bytes, drops bytes 18 to 25 and appends the field list unchanged.
  // Everything behind the header moves down by 8, so each stored end must drop by 8 too. All three
  // ends are equal, which leaves the index list empty and no names.
  bytes shortened(b.begin(), b.begin() + 18);
  const std::int64_t shift = 26 - 18;
  shortened.insert(shortened.end(), b.begin() + 26, b.begin() + e1);
  shortened[1] = 77;
  putBE16(18, shortened.data() + 2);
  putBE32(e1 - shift, shortened.data() + 4);
  putBE32(e1 - shift, shortened.data() + 8);
  putBE32(e1 - shift, shortened.data() + 12);
  errnum e = 0;
  fmtdef back(e);
  ASSERT_EQ(back.makefromdisk(shortened.data(), static_cast<std::int64_t>(shortened.size())), 0);
  EXPECT_EQ(back.valueword(), 77u);
  EXPECT_EQ(back.fieldcount(), 1);
  EXPECT_TRUE(back.nameindex().empty());
}

// The field list is written without a definition section; a field list image that
// carries one (RDF's stored form) is read as well, bound to RDF.
TEST(Fmtdef, FieldListWithItsOwnDefinitionSection) {
  fmtdef* def = makeDefinition({fieldType(ftChar, 0, 40), fieldType(ftNumber, 3)});
  lsttype* fields = def->fieldlist();
  // getdisklen and todisk must get the same flag, since it decides whether the definition section
  // is counted and written.
  bytes list(static_cast<std::size_t>(fields->getdisklen(false)));
  fields->todisk(list.data(), false);
  ASSERT_GT(getBE32(list.data() + 4), 32u);  // it has a definition section
  bytes blob(26, 0);
  blob[0] = 0x81;
  putBE16(26, blob.data() + 2);
  // All four ends are the same, so the blob holds a header and a field list and nothing else. The
  // names checked below therefore come from the field list itself.
  const std::uint32_t end = static_cast<std::uint32_t>(26 + list.size());
  putBE32(end, blob.data() + 4);
  putBE32(end, blob.data() + 8);
  putBE32(end, blob.data() + 12);
  putBE32(end, blob.data() + 18);
  blob.insert(blob.end(), list.begin(), list.end());
  errnum e = 0;
  fmtdef back(e);
  ASSERT_EQ(back.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())), 0);
  ASSERT_EQ(back.fieldcount(), 2);
  ftyp t;
  back.fieldtype(2, t);
  EXPECT_EQ(t.type, ftNumber);
  EXPECT_EQ(t.subtype, 3);
  shortstr name;
  back.fieldname(1, name);
  EXPECT_EQ(text(name), "F1");
  // The list brought its own definition section, but it must end up bound to the shared object and
  // not to a private copy.
  EXPECT_EQ(back.fieldlist()->definition(), fmtdef::rdf());
  memDelete(def);
}

TEST(Fmtdef, NameStrings) {
  errnum e = 0;
  fmtdef def(e);
  def.setname(native("Alpha"), true);
  def.setname(native("Beta"), true);
  // A name already present is not added twice: Beta stays second and there is no third. With false
  // as the last argument, setname removes the name.
  def.setname(native("Alpha"), true);
  shortstr s;
  EXPECT_TRUE(def.namestring(2, s));
  EXPECT_EQ(text(s), "Beta");
  EXPECT_FALSE(def.namestring(3, s));
  def.setname(native("Alpha"), false);
  def.setname(native("Beta"), false);
  EXPECT_TRUE(def.namestrings().empty());
}

}  // namespace
