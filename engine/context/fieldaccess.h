// Field access in a data context: reading and writing the value behind a field
// reference, and the record operations of file classes, over the record buffers of the
// context's fields (contextbuffers.h).
//
// A reference through a notation item is first made direct (scope, group, number, data
// file); an item that cannot be made direct reads as the empty value of the asked type.
// A field that a list bound to the context (its link records, datacontext.h) stands
// for is read and written in the list's column. A field of a class of the connection
// library hidden by the connection's access mask reads as the empty value of its type,
// is never written, and gives no value pointer.
//
// The record operations answer 0 or an engine error (errors.h): 1232 without buffer or
// slot, 8150 when the class's mode is not read/write, 1593 when writing a read-only file,
// stNotFound (23) when no record is there, or the slot layer's error.
//
// Not thread-safe: the driver serialises all calls (driverlock.h).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/errors.h"

class crb;
class dataContext;
class dmslot;
class rowreader;
class engineList;
class fref;
class fval;
class memhandle;
class shortstr;
struct dmrecord;
struct ftyp;
enum class dmSeek : int;    // dmindex.h
enum class crbPiece : int;  // crb.h

// ---- values ----

// The field's value, of the asked type and subtype (type 127: the field's own).
void getFieldValue(dataContext& ctx, const fref& ref, std::int32_t type, std::uint8_t subtype,
                   fval& out);
// The record buffer and column getFieldValue reads a field of a file class from, so
// that a reader of many records resolves the field once: true with `buffer` and
// `column` set when the field is a visible column of a loaded record buffer of
// this context; false (getFieldValue must be used) for every other reference.
// The buffer stays the field's while the context's groups are unchanged.
bool fieldColumn(dataContext& ctx, const fref& ref, crb*& buffer, std::int16_t& column);
// The value held in the field's column (null: none); markChanged marks it changed.
fval* fieldValuePointer(dataContext& ctx, const fref& ref, bool markChanged);
// Stores the value in the field; with storeMode a reference field takes the value
// itself instead of writing it where the reference leads.
void putFieldValue(dataContext& ctx, const fref& ref, fval& value, bool storeMode);
// The field's type, and for an object field its class's name.
void getFieldType(dataContext& ctx, const fref& ref, ftyp& out, shortstr& className);
// The sequence number when indexColumn is the sequence column of the field's buffer
// holding a record; else the field's value.
void keyOrFieldValue(dataContext& ctx, int indexColumn, const fref& ref, fval& out);
// The reference a reference field holds (following the chain when `follow`): true
// with out set, or false with out the field's own direct reference.
bool followFieldRef(dataContext& ctx, const fref& ref, fref& out, bool follow);
// Makes the reference field hold `value`.
void bindFieldRef(dataContext& ctx, const fref& ref, const fref& value);
// The newest link (not shadowed, with a key) whose list has a column bound to the
// reference: true with the list, the link's key and the column.
bool listForField(dataContext& ctx, const fref& ref, engineList*& list, std::int32_t& key,
                  std::int32_t& column);
// The column piece operation (crb::columnpiece) on the field's column.
void convertFieldColumn(dataContext& ctx, crbPiece mode, const fref& ref, std::int32_t offset,
                        std::int32_t& count, bool keepSize, memhandle& handle, errnum& error);

// ---- records ----

// Writes the records of the context's changed read/write buffers back (the field's
// class's record inserted first when `insert`).
[[nodiscard]] errnum writeRecords(dataContext& ctx, bool insert, const fref& ref,
                                  std::int32_t option);
// Removes the current record of the field's class.
[[nodiscard]] errnum deleteRecord(dataContext& ctx, const fref& ref, std::int32_t option);
// The packed address of the current record of the field's class (0: none).
std::int64_t currentRecordAddress(dataContext& ctx, const fref& ref, bool requireLoaded);
// Reads the current record of the field's class again.
[[nodiscard]] errnum reloadCurrent(dataContext& ctx, const fref& ref);
// The next connected class of the field's class after `kind` (0: the first) that
// has a group for this context: true and the class, or false and 0 at the end.
bool nextLinkedFile(dataContext& ctx, const fref& ref, std::int32_t& kind);
// The unreferenced record operations (1232 without buffer or slot, 8150 when the
// mode is not read/write, 8142 without an index on the field's column).
[[nodiscard]] errnum recordPosition(dataContext& ctx, const fref& ref, std::int64_t& address);
[[nodiscard]] errnum readAt(dataContext& ctx, const fref& ref, std::int64_t address);
// Without a value the first or the last record of the field's index (`end` is
// dmSeek::first or dmSeek::last; any other seek counts as first); with a value the
// first record whose key of the field's index is at or after it (`end` unused).
[[nodiscard]] errnum findByIndex(dataContext& ctx, const fref& ref, fval* value, dmSeek end);
[[nodiscard]] errnum exactMatch(dataContext& ctx, const fref& ref, bool& matches);
// Steps through the index of the field's column from the buffer's record (forward
// or back), reading each record into the buffer, while `test` answers true (an
// empty test stops after the first record); 0 at the index's end (the buffer then
// holds no record), or the error.
[[nodiscard]] errnum scanByIndex(dataContext& ctx, const fref& ref, bool forward,
                                 const std::function<bool(dataContext& ctx)>& test);
// For every connection of the class: the connected class's buffer reads the record
// whose sequence number this record stores for the connection (locked when the
// context is busy for it).
[[nodiscard]] errnum loadConnected(dataContext& ctx, const fref& ref);
// Inserts the record (the slot's next sequence number set first when given) or
// writes back a changed current record.
[[nodiscard]] errnum insertOrDelete(dataContext& ctx, const fref& ref, bool insert,
                                    std::uint32_t nextSequence);
// Changed (mode 2 always, mode 3 never), has-record, and the slot's record count.
void recordState(dataContext& ctx, const fref& ref, bool& changed, bool& hasRecord,
                 std::uint32_t& records);
[[nodiscard]] errnum clearCurrent(dataContext& ctx, const fref& ref);
// Positions the class's buffer on the record with this sequence number (or, with
// orNext, the next one after it): 0 and the number found, 23 when there is none, or
// the error (1232, 8150, or the slot layer's).
[[nodiscard]] errnum seekSequence(dataContext& ctx, const fref& ref, std::uint32_t sequence,
                                  bool orNext, std::uint32_t& found);
// Positions the class's buffer on `rec`, a record that the slot layer read under the
// hold of the update semaphore still held (a find cursor's current record), as
// seekSequence would after finding it: without searching the sequence index again.
// 0 and its sequence number, or the error.
[[nodiscard]] errnum takeFound(dataContext& ctx, const fref& ref, const dmrecord& rec,
                               std::uint32_t& found);
// seekSequence with orNext for a reader that goes through the records in order:
// `last` is the record the previous call found (empty at first) and becomes the one
// found now. When `last` is the record of sequence - 1, the sequence index steps on
// from its position (it searches again when that position has gone); otherwise
// it searches for `sequence`. The same answers as seekSequence.
[[nodiscard]] errnum seekSequenceAfter(dataContext& ctx, const fref& ref, std::uint32_t sequence,
                                       dmrecord& last, std::uint32_t& found);
// The slot of the class `ref` names, through the buffer seekSequenceAfter reads into;
// 0 or the error. Null (with 0) when the context updates the class: its records are
// read into the buffer with their locks.
[[nodiscard]] errnum classSlot(dataContext& ctx, const fref& ref, dmslot*& slot);
// seekSequenceAfter on the class's slot for a reader that takes the columns from the
// record itself: the record found is parsed into `parsed` (valid while `last` keeps
// its image) and no buffer takes it; a step holds the sequence index's key alone in
// `last` (dmslot::stepfields). The same answers as seekSequenceAfter.
[[nodiscard]] errnum readSequenceAfter(dataContext& ctx, dmslot& slot, std::uint32_t sequence,
                                       dmrecord& last, rowreader& parsed, std::uint32_t& found);
