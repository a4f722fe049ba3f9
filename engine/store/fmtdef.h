// fmtdef: a file-class definition. It describes the columns of a file class or a list:
// per field its type, name, flags and a few further attributes, per index its
// segments. The fields and indexes are held as rows of two engine lists (lsttype.h):
// the field list (one row per field, columns described by the pseudo-definition RDF)
// and the index list (one row per index, described by RDI). Beside them a definition
// keeps a set of name strings and a name index (a key block, keyblock.h) for fast
// lookup of a field by name.
//
// Field row (columns of RDF; the column's type in brackets):
//   1   type word [integer]: bits 24-31 subtype, 16-23 type code, 0-15 length;
//       length 0xFFFF = the type's default length; the word 0 = character of length 0
//   2   name [character 255]
//   3   a second text of the field [character 255]
//   4   flags [integer, subtype 0x20]: 1 a value is required, 2 the default is null
//   5   the name of a field this field refers to [raw, text]
//   6   [integer] low 15 bits an ordinal (0 none); bits 16-31 a flag word, whose bit
//       with value 2 exempts the field from renumbering
//   7   calculation of a calculated field [raw]: one code byte, then its tokens
//   8   source of the field's initial value [raw], the same form
//   9   object class name of an object field [raw, text]
//   10  an integer [raw]       11  a text [raw]
//   12  access bits [integer], stored as their complement (absent = all bits)
//
// Index row (columns of RDI): 1 index descriptor [raw]; 2 name [character 255];
// 3 a second text [character 255].
//
// Index descriptor, 4 + 6s bytes (at most 58):
//   offset        size  field
//   0             1     0 (a descriptor not starting with 0, or shorter than 4 bytes,
//                       is empty)
//   1             1     index flag
//   2             1     segment count s (0..9)
//   3             1     0
//   4 + 6(k-1)    6     segment k: field number (BE16), length, start offset within
//                       the field, flag A (0/1), flag B (0/1)
//
// Name strings: a byte string whose first 4 bytes are not used; from offset 4 names
// follow, each a length byte and that many characters (set 1), up to a length byte 0
// or the end.
//
// Stored definition (the blob; integers big-endian):
//   offset  size  field
//   0       1     0x81
//   1       1     0 when written (read as the value word when H < 26)
//   2       2     header length H (written 26)
//   4       4     end of the field-list image E1
//   8       4     end of the index-list image E2
//   12      4     end of the blob E3
//   16      2     the word (highest field number carrying an ordinal)
//   18      4     end of the name strings E4 (0 = E3)
//   22      4     the value word
//   H             field-list image (list image, lsttype.h)      H..E1
//                 index-list image                              E1..E2
//                 name strings (the whole string, first 4 bytes included)  E2..E4
//                 name index (key block, key width 6, tag 1)    E4..E3, written only
//                                                               when there are fields
//
// Layout decisions:
// - The field and index lists are written WITHOUT their own definition section
//   (RDF/RDI are built into every engine and need no storing; storing RDF would even
//   recurse into itself). A stored list image that does carry a definition section is
//   read as well: the section is skipped and the list is bound to RDF or RDI.
// - Reading trusts no offset: H must be at least 4 and within the blob, and
//   H <= E1 <= E2 <= E4 <= E3 <= blob length must hold (E4 = 0 read as E3); anything
//   else is a malformed blob (error 1, the empty definition).
// - The name index is kept only when it passes keyblock::validate; otherwise it is
//   rebuilt on the next lookup.
//
// Seen from the value layer a definition is an engineDefinition (engineobjects.h): a
// value holds it (storage kind 10), its stored form is the blob above, and release
// destroys it (memDelete: every definition handed to a value is made by memNew).
// Names that a field refers to (column 5) are resolved by the calculation layer's
// notation services (engineservices.h); without that layer no name resolves.
//
// Not thread-safe: the driver serialises all calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/engineobjects.h"
#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/memory.h"
#include "engine/base/memowned.h"
#include "engine/base/shortstr.h"

class lsttype;
class fval;
class fref;
struct frefscope;

inline constexpr std::uint8_t fmtdefTag = 0x81;
inline constexpr int fmtdefHeaderLength = 26;
inline constexpr int fmtdefMinHeader = 4;
inline constexpr int rdfColumns = 12;
inline constexpr int rdiColumns = 3;
inline constexpr int indexMaxSegments = 9;
inline constexpr int indexDescriptorHead = 4;
inline constexpr int indexSegmentSize = 6;
inline constexpr int indexDescriptorMax = indexDescriptorHead + indexMaxSegments * indexSegmentSize;
inline constexpr int nameStringsHead = 4;
inline constexpr std::uint32_t typeWordDefaultLength = 0xFFFF;
// Bit of the column-6 flag word that keeps a field out of renumbering.
inline constexpr std::uint32_t ordinalFixedBit = 2;

// Columns of a field row.
enum : int {
  rdfType = 1, rdfName = 2, rdfSecondText = 3, rdfFlags = 4, rdfRefName = 5, rdfOrdinal = 6,
  rdfCalculation = 7, rdfInitial = 8, rdfClassName = 9, rdfInteger10 = 10, rdfText11 = 11,
  rdfAccess = 12,
};
// Columns of an index row.
enum : int { rdiDescriptor = 1, rdiName = 2, rdiSecondText = 3 };

// One segment of an index key layout (indexinfo).
struct indexkeysegment {
  std::int16_t field = 0;  // -1: the record's sequence number
  ftyp type;
  std::uint8_t length = 0;
  std::uint8_t start = 0;
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
};
struct indexlayout {
  std::uint8_t flag = 0;
  int count = 0;
  indexkeysegment segments[indexMaxSegments + 1];
};

class fmtdef final : public engineDefinition {
 public:
  // An empty definition (fmtdef::fmtdef / fmtdef1 with selfDescribing).
  explicit fmtdef(errnum& error, bool selfDescribing = false);
  // A copy of source (fmtdef::fmtdef2).
  fmtdef(const fmtdef& source, errnum& error);
  ~fmtdef();
  fmtdef(const fmtdef&) = delete;
  fmtdef& operator=(const fmtdef&) = delete;

  // ---- as an engine object ----
  // Destroys the definition (memDelete).
  void release() noexcept override;
  // A copy (fmtdef::fmtdef2), made by memNew; raises the copy's error.
  fmtdef* duplicate() override;

  // The two pseudo-definitions, made once for the process; false when they cannot be
  // made. RDF describes field rows (12 columns), RDI index rows (3 columns).
  static bool makepseudodefs();
  // Frees the two pseudo-definitions (they are made again when next asked for). For a
  // library that is unloaded while its process goes on, after the engine has stopped:
  // no definition or list described by them may still exist.
  static void releasepseudodefs() noexcept;
  static fmtdef* rdf();
  static fmtdef* rdi();
  bool ispseudo() const;

  // ---- lifetime ----
  errnum init(bool selfDescribing);
  errnum assign(const fmtdef& source);
  errnum copyfields(const fmtdef& source);
  void clear();

  // ---- the stored form ----
  // Parses a blob into this definition (which is initialised first). 0 on success;
  // 1 for a malformed blob (the definition is then empty); errors of the list images
  // as they come. Nesting of definitions and lists is bounded (see lsttype.h).
  errnum makefromdisk(const std::uint8_t* bytes, std::int64_t length);
  // The blob's length, and writing it (buffer of getdisklen bytes). The definition's
  // changed flag is cleared by todisk.
  std::int64_t getdisklen();
  void todisk(std::uint8_t* buffer);

  // ---- fields (n is 1-based) ----
  int fieldcount() const;
  int indexcount() const;
  void fieldtype(int n, ftyp& out) const;
  void settype(int n, const ftyp& type);
  static void decodetypeword(std::uint32_t word, ftyp& out);
  static std::uint32_t encodetypeword(const ftyp& type);
  void fieldname(int n, shortstr& out) const;
  void setfieldname(int n, const shortstr& name);
  void fieldsecondtext(int n, shortstr& out) const;
  void setfieldnametext(int n, const shortstr& text);
  std::int32_t getcol4(int n) const;
  void setcol4(int n, std::int32_t flags);
  bool getfieldref(int n, const frefscope& scope, fref& out) const;
  // Column 5 := the name of the field this field refers to (text, set 1).
  void setrefname(int n, const shortstr& name);
  std::int32_t getcol6(int n, std::uint32_t& flags) const;
  void setcol6(int n, std::int32_t ordinal, std::uint32_t flags);
  void getcol7tokens(int n, std::uint8_t& code, const std::uint8_t*& data,
                     std::int32_t& length) const;
  void getcol8tokens(int n, std::uint8_t& code, const std::uint8_t*& data,
                     std::int32_t& length) const;
  void setcol7(int n, std::uint8_t code, const std::uint8_t* data, std::int32_t length);
  void setcol8(int n, std::uint8_t code, const std::uint8_t* data, std::int32_t length);
  void getcol8(int n, fval& out) const;
  void objclassname(int n, shortstr& out) const;
  void setobjclassname(int n, const shortstr& name);
  std::int32_t getcol10(int n) const;
  void setcol10(int n, std::int32_t v);
  void getcol11(int n, shortstr& out) const;
  void setcol11(int n, const shortstr& text);
  void columntext(int column, int n, shortstr& out) const;
  void setcolumntext(int column, int n, const shortstr& text);
  bool isdatatype(int n) const;
  // Read once a field while the field list is unchanged (every read of a field's
  // value asks whether the connection may see it).
  std::uint32_t getcol12bits(int n) const;
  void setcol12bits(int n, std::uint32_t bits);
  bool isunnamed(int n) const;
  void clearfield(int n);
  void deletefield(int n);
  void copyfield(int n, const fmtdef& source, int m);
  void reorderfields(int count, const std::int16_t* numbers);
  bool findfield(const shortstr& name, std::int16_t& n, bool ignoreCase);
  bool findfieldfrom(const shortstr& name, std::int16_t& position, bool ignoreCase, bool exact);
  void buildnameindex();

  // ---- indexes (k is 1-based) ----
  void makeindexlist();
  void indexname(int k, shortstr& out) const;
  void setindexname(int k, const shortstr& name);
  void indextext(int k, shortstr& out) const;
  void setindextext(int k, const shortstr& text);
  std::uint8_t indexflag(int k) const;
  void setindexflag(int k, std::uint8_t flag);
  int indexsegcount(int k) const;
  void indexfirstsegment(int k, std::int16_t& field, std::uint8_t& length, std::uint8_t& start,
                         std::uint8_t& flag, std::uint8_t& a, std::uint8_t& b) const;
  void indexsegment(int k, int j, std::int16_t& field, std::uint8_t& length,
                    std::uint8_t& start, std::uint8_t& a, std::uint8_t& b) const;
  void setsinglesegment(int k, std::int16_t field, std::uint8_t length, std::uint8_t start,
                        std::uint8_t flag, std::uint8_t a, std::uint8_t b);
  void addindexsegment(int k, int j, std::int16_t field, std::uint8_t length, std::uint8_t start,
                       std::uint8_t a, std::uint8_t b);
  void appendindexsegment(int k, std::int16_t field, std::uint8_t length, std::uint8_t start,
                          std::uint8_t a, std::uint8_t b);
  void removeindexsegment(int k, int j);
  bool indexisempty(int k) const;
  void clearindex(int k);
  void deleteindex(int k);
  void dropindexes();
  int findindexbyfield(int field) const;
  // The key layout of index k for the data manager: every segment with a field above
  // 0 (its field type, length, start, flags), then the record's sequence number
  // (type 24, field -1), which ends every index key.
  void indexinfo(int k, indexlayout& out) const;

  // ---- name strings ----
  bool hasname(const shortstr& name) const;
  void setname(const shortstr& name, bool add);
  bool namestring(int k, shortstr& out) const;
  void freenamestrings();

  // ---- plain fields ----
  std::int16_t word() const { return word_; }
  std::uint32_t valueword() const { return valueWord_; }
  void setvalueword(std::uint32_t v) { valueWord_ = v; }
  bool changed() const { return changed_ != 0; }
  void setchanged(bool on) { changed_ = on ? 1 : 0; }
  lsttype* fieldlist() const { return fields_.get(); }
  lsttype* indexlist() const { return indexes_.get(); }
  const memhandle& namestrings() const { return names_; }
  const memhandle& nameindex() const { return nameIndex_; }

 private:
  // Row n of the field list loaded for reading; false when out of range.
  bool loadfield(int n) const;
  // Row n loaded for update, the list first extended to n rows.
  void loadfieldforupdate(int n);
  bool loadindex(int k) const;
  void loadindexforupdate(int k);
  // The descriptor bytes of index k (empty: length 0).
  void descriptor(int k, std::uint8_t* out, int& length) const;
  void setdescriptor(int k, const std::uint8_t* bytes, int length);
  void rawtext(lsttype* list, int column, shortstr& out) const;
  void setraw(lsttype* list, int column, const std::uint8_t* data, std::int32_t length);
  void settokens(int column, int n, std::uint8_t code, const std::uint8_t* data,
                 std::int32_t length);
  void gettokens(int column, int n, std::uint8_t& code, const std::uint8_t*& data,
                 std::int32_t& length) const;
  void dropnameindex();
  void removeFromNameIndex(int n);
  void addToNameIndex(int n, const shortstr& name);
  void freelists() noexcept;

  // ---- what the value layer asks (engineDefinition, engineobjects.h) ----
  // The blob (getdisklen / todisk).
  std::int32_t diskLength() override;
  void toDisk(std::uint8_t* out) override;
  int fieldCount() const override;

  // Forgets what was read of the field list once (accessBits_): every change of the
  // list, and every new list, calls it.
  void fieldschanged() const noexcept { accessBits_.clear(); }

  memPtr<lsttype> fields_;
  memPtr<lsttype> indexes_;
  // getcol12bits of field n at n - 1, where read since the list last changed.
  mutable std::vector<std::optional<std::uint32_t>> accessBits_;
  memhandle names_;
  memhandle nameIndex_;
  std::int16_t word_ = 0;
  std::uint8_t spare_ = 0;
  std::uint8_t changed_ = 0;
  std::uint32_t valueWord_ = 0;
  std::uint8_t selfDescribing_ = 0;
};
