// dmrecview: the current record of one file as a search sees it: the record read
// from the file's slot (or none), its parsed image, and its fields as key bytes.
// Conditions read their field values through it and index bounds build the current
// key from it (it is the key source of dmkey.h).
//
// A record's fields are given in the form a key segment of the storage code takes
// (storedkey.h): presence byte handling is the caller's (keyvalue gives the bytes
// without it and says whether the value is present). A long value kept outside the
// record is read from its chain; a damaged chain latches the slot layer's error in
// the context and gives the field as null.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/store/dmkey.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"

class dataContext;

class dmrecview : public dmkeysource {
 public:
  // The slot and context must outlive the view.
  dmrecview(dataContext& ctx, dmslot& slot) noexcept : ctx_(&ctx), slot_(&slot) {}

  dmslot& slot() const noexcept { return *slot_; }
  dataContext& context() const noexcept { return *ctx_; }
  // The record buffer the slot layer reads into (find, readrecord).
  dmrecord& record() noexcept { return rec_; }

  // Call after the record was read into record(): parses it. 0 or errBadPointer
  // (latched) for an image that does not parse; the view then holds no record.
  [[nodiscard]] errnum loaded();
  // The reader a find of the slot layer parses the record into (dmslot::find with a
  // reader); after such a find, parsedloaded takes the record without parsing it
  // again.
  rowreader& parsing() noexcept { return reader_; }
  void parsedloaded() noexcept { has_ = !rec_.image.empty(); }
  // No current record (an optional file's empty row): every field is null.
  void clear() noexcept;
  bool hasrecord() const noexcept { return has_; }
  std::uint32_t sequence() const noexcept { return has_ ? rec_.sequence() : 0; }
  // System value k (1-based); 0 without record.
  std::uint32_t sysvalue(int k) const noexcept;
  const rowreader& reader() const noexcept { return reader_; }

  // The field's storage bytes in `code` (field -1 the sequence number, -2.. system
  // values, as BE32): present false for null or without record.
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override;
  // What keyvalue gives for a present field (> 0) that the record holds in `code`
  // itself (its fixed or variable form), without a copy: the bytes in the record,
  // cut to capacity. False for every other field (null, default, another code, kept
  // outside the record, none) and without record: keyvalue then.
  bool storedbytes(int field, int code, int capacity, const std::uint8_t*& data,
                   int& length) const noexcept {
    if (!has_ || field <= 0 || capacity <= 0) return false;
    const rowfield f = reader_.field(field);
    if (f.code == 0 || f.code != code || (f.form != formFixed && f.form != formVariable)) return false;
    data = f.data;
    length = f.length < 0 ? 0 : (f.length < capacity ? static_cast<int>(f.length) : capacity);
    return true;
  }

 private:
  dataContext* ctx_;
  dmslot* slot_;
  dmrecord rec_;
  rowreader reader_;
  bool has_ = false;
  // keyvalue's conversion buffer, kept between calls (a scan reads every record).
  std::vector<std::uint8_t> work_;
};
