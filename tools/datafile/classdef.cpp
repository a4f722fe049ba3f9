// Stored class definitions of described classes; see classdef.h.
#include "tools/datafile/classdef.h"

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"
#include "engine/base/shortstr.h"
#include "engine/store/fmtdef.h"
#include "tools/datafile/textconv.h"

namespace {

// Maps a described type name to the engine's type code; definitionFields reads the same codes
// back. A name that matches none of the branches becomes code 22, which reads back as "boolean".
ftyp fieldType(const fielddesc& f) {
  ftyp t;
  if (f.type == "character") {
    t.type = 21;
    t.length = f.length;
  } else if (f.type == "integer") {
    t.type = 26;
  } else if (f.type == "number") {
    t.type = 25;
    // The decimal places travel in the subtype, so a number with 2 places reads back as "number
    // 2".
    t.subtype = static_cast<std::uint8_t>(f.places);
  } else if (f.type == "date") {
    t.type = 23;
    t.subtype = 1;
  } else if (f.type == "datetime") {
    t.type = 23;
    t.subtype = 4;
  } else {
    t.type = 22;
  }
  return t;
}

// Converts a name to the engine's character set first, since the byte count handed over must be
// that of the converted text.
shortstr engineName(const std::string& utf8) {
  shortstr s(255, csNative);
  const std::string t = toEngineText(utf8);
  s.assignBuffer(t.data(), static_cast<int>(t.size()), csNative);
  return s;
}

}  // namespace

// Builds the definition in memory and serialises it. An empty result is the one failure signal,
// whether the engine reports an error, throws, or gives an unusable length.
std::vector<std::uint8_t> definitionBlob(const classdesc& c) {
  try {
    errnum e = 0;
    fmtdef def(e);
    if (e != 0) return {};
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      // The engine counts fields from 1, the vector from 0; the indexes below are shifted in the
      // same way.
      const int n = static_cast<int>(i) + 1;
      def.settype(n, fieldType(c.fields[i]));
      def.setfieldname(n, engineName(c.fields[i].name));
      if (c.fields[i].required) def.setcol4(n, 1);
      // The value with all bits set marks a field without access bits of its own, so nothing is
      // stored for it.
      if (c.fields[i].access != 0xFFFFFFFFu) def.setcol12bits(n, c.fields[i].access);
      if (!c.fields[i].calculation.empty()) {
        constexpr std::uint8_t calculationKind = 1;  // the text form
        def.setcol7(n, calculationKind, c.fields[i].calculation.data(),
                    static_cast<std::int32_t>(c.fields[i].calculation.size()));
      }
    }
    def.setvalueword(c.access);
    // The connected classes' names, in connection order (the engine's name strings).
    for (const connectdesc& cd : c.connections) def.setname(engineName(cd.target), true);
    if (!c.indexes.empty()) def.makeindexlist();
    for (std::size_t k = 0; k < c.indexes.size(); ++k) {
      const indexdesc& ix = c.indexes[k];
      const int n = static_cast<int>(k) + 1;
      for (std::size_t j = 0; j < ix.segments.size(); ++j) {
        const auto field = static_cast<std::int16_t>(ix.segments[j].first);
        const auto length = static_cast<std::uint8_t>(ix.segments[j].second);
        // The first segment creates the index and carries the unique flag; later ones are appended
        // to it. Segments (1, 20) and (3, 8) thus give one call of each kind under the same index
        // number.
        if (j == 0)
          def.setsinglesegment(n, field, length, 0, ix.unique ? 1 : 0, 0, 0);
        else
          def.appendindexsegment(n, field, length, 0, 0, 0);
      }
      def.setindexname(n, engineName(ix.name));
    }
    const std::int64_t length = def.getdisklen();
    // Checked before the buffer is allocated: lengths up to 16777216 bytes are accepted.
    if (length <= 0 || length > (1 << 24)) return {};
    std::vector<std::uint8_t> blob(static_cast<std::size_t>(length));
    def.todisk(blob.data());
    return blob;
  } catch (const VLODBCexception&) {
    return {};
  }
}

bool definitionFields(const std::vector<std::uint8_t>& blob, std::vector<std::string>& names,
                      std::vector<std::string>& types) {
  // Cleared before the first check, so an empty blob or one that cannot be read leaves no results
  // of an earlier call.
  names.clear();
  types.clear();
  if (blob.empty()) return false;
  try {
    errnum e = 0;
    fmtdef def(e);
    if (e != 0 || def.makefromdisk(blob.data(), static_cast<std::int64_t>(blob.size())) != 0)
      return false;
    const int count = def.fieldcount();
    // Limits the walk to 400 fields, whatever count the stored definition reports.
    for (int n = 1; n <= count && n <= 400; ++n) {
      shortstr name(255, csNative);
      def.fieldname(n, name);
      names.push_back(fromEngineText(std::string(reinterpret_cast<const char*>(name.data()),
                                                 static_cast<std::size_t>(name.length()))));
      ftyp t;
      def.fieldtype(n, t);
      std::string text;
      switch (t.type) {
        case 21: text = "character " + std::to_string(t.length); break;
        case 26: text = "integer"; break;
        case 25:
          text = "number";
          // Only the low five bits hold the places; zero places gives plain "number".
          if ((t.subtype & 0x1F) != 0) text += " " + std::to_string(t.subtype & 0x1F);
          break;
        case 23: text = t.subtype == 4 ? "datetime" : "date"; break;
        case 22: text = "boolean"; break;
        case 24: text = "sequence"; break;
        case 27: case 28: text = "binary"; break;
        case 30: text = "definition"; break;
        default: text = "type " + std::to_string(t.type); break;
      }
      // Bit 0 is the mark definitionBlob sets for a required field, giving for example "character
      // 30 required".
      if ((def.getcol4(n) & 1) != 0) text += " required";
      types.push_back(text);
    }
    return true;
  } catch (const VLODBCexception&) {
    return false;
  }
}
