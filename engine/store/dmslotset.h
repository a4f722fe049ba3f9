// dmslotset: the slot layer's state of one open data file (dmslot.h): its open slots,
// the two system tables that catalogue them, and the catalogue's look-ups and changes.
//
// System tables. Every file has two slots made at its first open (header offset 16
// empty): #SLOTS (slot 257, one row per slot, its own row sequence number 257, user
// slots numbered from 513) and #INDEXES (slot 258, one row per index; user indexes
// numbered from 0x4101). Their rows (images with the sequence number as system
// value 1):
//   #SLOTS    HS1 sequence (slot number)   HS2 character (name)   HS3 kept
//             HS4 boolean (system slot)    HS5 binary (222-byte slot header)
//             HS6 definition (stored class definition, in the record or in the
//                 long-value form)                                   HS7 kept
//             HS8 date-time (created)      HS9 date-time (header written)
//             HS10, HS11 kept
//   #INDEXES  HI1 sequence (index id)      HI2 integer (slot number)   HI3 kept
//             HI4 binary (23-byte index header, dmindex.h)
//             HI5 binary (key description, dmkey.h)   HI6 date-time (created)
//             HI7, HI8 kept                HI9 character (index name)
// The rows of #SLOTS and #INDEXES themselves hold in HS6 the definition of these
// columns, named "HS" or "HI" and the column number: sequence, character 255,
// boolean, binary, definition, date-time (subtype 4), integer as listed; the kept
// columns HS3 and HI3 character 255, HS7 and HS11 binary, HS10, HI7 and HI8 date-time.
// System indexes: 0x4001 #INDEXES by sequence number (unique), 0x4002 #INDEXES by
// HI2, 0x4003 #SLOTS by sequence number (unique), 0x4004 #SLOTS by the first 32
// characters of HS2. The header keeps the addresses of the #SLOTS rows of both
// tables (offsets 16, 20) and of the #INDEXES row of 0x4002 (offset 24), from which
// an open finds everything else. The first open stores the two #SLOTS rows, creates
// the four indexes and then files the rows written before the indexes existed.
//
//
// Catalogue changes (creating, renaming, re-flagging, clearing the indexes of and
// deleting a slot) run in an operation context of the file (dmfile::opcontext): the
// caller's own when it holds an update, else one made for the change, which commits
// when the change succeeded. A change made in an update that is dropped is undone in
// memory too: a slot created in it is forgotten, and a renamed or re-flagged slot
// reads its row again.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/store/dmfile.h"
#include "engine/store/dmrowimage.h"
#include "engine/store/dmslot.h"

class dataContext;

// The slot layer's state of one open data file: its open slots and the two system
// tables. Made when the file opens (slotLayerSystemTables, dmfile.h) and owned by the
// file, which destroys it first when it closes.
class dmslotset : public dmfileslots {
 public:
  explicit dmslotset(dmfile& file) noexcept;
  ~dmslotset() override;
  dmslotset(const dmslotset&) = delete;
  dmslotset& operator=(const dmslotset&) = delete;

  dmfile& file() const noexcept { return *file_; }
  dmslot* indexesslot() const noexcept { return indexes_; }
  dmslot* slotsslot() const noexcept { return slotsSlot_; }

  // Opens (and on a new file makes) the system tables.
  [[nodiscard]] errnum opensystem(dataContext& ctx);
  // The open slot with this number, or, with open, looked up in #SLOTS and opened.
  dmlookup findslot(dataContext& ctx, std::int32_t number, bool open, dmslot*& out);
  // By name (exact, case-insensitive in set 1), through index 0x4004.
  dmlookup findslotbyname(dataContext& ctx, const std::string& name, bool open,
                          dmslot*& out);
  // Opens the slot of this name, or creates it with the given indexes (after the
  // sequence-number index). definition: the stored definition blob (may be empty).
  [[nodiscard]] errnum openslot(dataContext& ctx, const std::string& name,
                                const std::vector<std::uint8_t>& definition,
                                const std::vector<dmindexdef>& indexes, dmslot*& out,
                                std::int32_t number = 0);
  // The slot numbers of every slot, in the order of index 0x4004 (name).
  [[nodiscard]] errnum slotnumbers(dataContext& ctx, std::vector<std::int32_t>& out);
  // The stored definition blob (HS6) of a slot, from the record or from the long-value
  // chain it points to; empty when the row holds none (null). A damaged chain fails
  // (errBadPointer).
  dmlookup slotdefinition(dataContext& ctx, std::int32_t number, std::vector<std::uint8_t>& out);
  // The index rows of a slot: (id, name, description bytes, header bytes).
  struct indexrow {
    std::int32_t id;
    std::string name;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> description;
  };
  [[nodiscard]] errnum indexrows(dataContext& ctx, std::int32_t slot,
                                 std::vector<indexrow>& out);
  // Deletes a slot with its records and indexes (not a system one: 1266).
  [[nodiscard]] errnum deleteslot(dataContext& ctx, std::int32_t number);
  // Renames a slot: 1265 when it has no row, 1267 for a system slot, 1593 on a
  // read-only file. The name index follows.
  [[nodiscard]] errnum setslotname(dataContext& ctx, std::int32_t number,
                                   const std::string& name);
  // Sets a slot's lock-table mode (byte 32 of HS5) in its row; an open slot takes it
  // too. 1265 when the slot has no row, 1267 for a system slot, 1593 on a read-only
  // file.
  [[nodiscard]] errnum setuniquelock(dataContext& ctx, std::int32_t number, bool lockTable);
  // Empties every index of a slot but the one on the sequence number (the trees stay,
  // with their roots; the headers are saved at the commit). 1233 when there is no
  // such slot, 1593 on a read-only file.
  [[nodiscard]] errnum clearindexes(dataContext& ctx, std::int32_t number);
  // Whether the slots can be deleted together: 1266 for a system slot, 1237 for a slot
  // connected (slot header connection entries) to a slot not in the list, 1238 for a
  // slot in use (dmslot::inuse), 1265 for a number without a row; 0 when all can go.
  [[nodiscard]] errnum checkdeleteslots(dataContext& ctx,
                                        const std::vector<std::int32_t>& numbers);
  // A slot described for display, from its row: its name, the counters of its stored
  // header, the number of fields of its definition (0 without one; -1 when the
  // stored definition is damaged) and its index rows.
  struct slotdescription {
    std::string name;
    bool system = false;
    std::uint32_t records = 0;
    std::uint32_t lastSequence = 0;
    std::int32_t blocks = 0;
    std::uint32_t dataBytes = 0;
    std::uint32_t largest = 0;
    bool lockTable = false;
    int fields = 0;
    std::vector<indexrow> indexes;
  };
  dmlookup slotinfo(dataContext& ctx, std::int32_t number, slotdescription& out);
  // The name of a slot, its system flag (HS4), and the number of the slot with
  // exactly this name.
  dmlookup slotname(dataContext& ctx, std::int32_t number, std::string& out);
  dmlookup systemslot(dataContext& ctx, std::int32_t number, bool& out);
  // Describes index `index` of slot `slot` for display (text in set 1): the names of
  // its key's fields joined with ","; a segment on the sequence number shows engine
  // text 12601, one on a connection (-2 .. -13) text 12602 with the connected
  // slot's name (both texts are not in the driver's string table and show empty,
  // so they drop out of the list). A field the slot's definition does not name
  // shows its column number. Absent when the slot or the index does not exist.
  dmlookup slottext(dataContext& ctx, std::int32_t slot, std::int32_t index, std::string& out);
  dmlookup lookupslot(dataContext& ctx, const std::string& name, std::int32_t& out);

  // Saves every changed index and slot header of the file (before a commit).
  [[nodiscard]] errnum flush(dataContext& ctx);
  // dmfileslots: the data context commits (flush) or has ended its update (after a
  // drop, the headers and index roots changed in it are read again and its catalogue
  // changes undone in memory).
  errnum flushheaders(dataContext& ctx) override { return flush(ctx); }
  bool rereadheaders(dataContext& ctx, bool committed) override;

  // Multi-user, outside this layer's operations: compares the file's change counter
  // (dmfile::checkchanges); what another workstation changed is read again on its
  // next use.
  void noticeOtherCommits();
  // Between two record operations of an update (not inside another of this layer's
  // operations): when fewer blocks than settleReserve are left that the block cache
  // may reuse, the update's headers and blocks are written now (dataContext::flush),
  // where records, indexes and headers agree. 0 or the latched error.
  [[nodiscard]] errnum settle(dataContext& ctx);
  static std::int32_t settleReserve(std::int32_t cacheSlots) noexcept;

  // Depth of the slot layer's operations under way. The block cache may
  // commit in the middle of one when it runs out of room; the headers are then left
  // for the operation's own commit, since its rows are half changed.
  int busy = 0;
  struct busyguard {
    explicit busyguard(dmslotset& s) noexcept : set(s) { ++set.busy; }
    ~busyguard() { --set.busy; }
    busyguard(const busyguard&) = delete;
    busyguard& operator=(const busyguard&) = delete;
    dmslotset& set;
  };
  // Depth of the changes of #SLOTS or #INDEXES rows under way: a commit of the block
  // cache inside one leaves the headers to the next commit, since a row is half
  // rewritten.
  int rowsBusy = 0;
  struct rowguard {
    rowguard(dmslotset& s, bool system) noexcept : set(s), counts(system) {
      if (counts) ++set.rowsBusy;
    }
    ~rowguard() {
      if (counts) --set.rowsBusy;
    }
    rowguard(const rowguard&) = delete;
    rowguard& operator=(const rowguard&) = delete;
    dmslotset& set;
    bool counts;
  };
  // Forgets an open slot (destroying it).
  void unlinkslot(dmslot* slot) noexcept;

 private:
  // The error a catalogue look-up came to: none when found, `absent` latched when
  // there is no such slot, the latched error when it failed.
  static errnum lookuperror(dataContext& ctx, dmlookup result, errnum absent) noexcept;
  // The #SLOTS row of a slot that is not a system slot, read into `row` and parsed into
  // `r`, for changing it: refused in a read-only file (1593), for an unknown slot (1265)
  // and for a system slot (1267); a damaged row is 1010.
  [[nodiscard]] errnum userslotrow(dataContext& ctx, std::int32_t number, dmrecord& row,
                                   rowreader& r);
  [[nodiscard]] errnum makesystem(dataContext& ctx);
  // HS6 of a parsed #SLOTS row (see slotdefinition).
  [[nodiscard]] errnum rowdefinition(dataContext& ctx, const rowreader& row,
                                     std::vector<std::uint8_t>& out);
  // Runs a changing catalogue operation in an operation context (dmfile::opcontext):
  // 1593 on a read-only file; the update is begun and the file's and the system
  // tables' headers read before `change` runs; an own context commits when the change
  // succeeded. The error is latched in the caller's context and answered.
  [[nodiscard]] errnum changecatalogue(dataContext& caller,
                                       const std::function<errnum(dataContext&)>& change);
  // The bodies of the catalogue changes, inside their operation context.
  [[nodiscard]] errnum createslot(dataContext& ctx, const std::string& name,
                                  const std::vector<std::uint8_t>& definition,
                                  const std::vector<dmindexdef>& indexes, dmslot*& out,
                                  std::int32_t number);
  [[nodiscard]] errnum removeslot(dataContext& ctx, std::int32_t number);
  [[nodiscard]] errnum renameslot(dataContext& ctx, std::int32_t number, const std::string& name);
  [[nodiscard]] errnum setlockmode(dataContext& ctx, std::int32_t number, bool lockTable);
  [[nodiscard]] errnum emptyindexes(dataContext& ctx, std::int32_t number);
  // A slot open here that was read for another generation: its #SLOTS row is looked
  // up again by number, for its name (renamed elsewhere) or its absence (deleted
  // elsewhere: marked deleted, false). True when it is still there or the look-up
  // failed (the error stays latched).
  bool stillCatalogued(dataContext& ctx, dmslot& s);
  // The catalogue changes of an update, undone in memory when it is dropped.
  struct catalogueundo {
    const dataContext* ctx;
    std::int32_t number;
    bool created;  // else renamed or re-flagged: the row is read again
  };
  std::vector<catalogueundo> undo_;

  // A new open slot, newest first (its header not read).
  dmslot* addslot(std::int32_t number, const std::string& name, const recptr& row);
  // addslot, then its header read; the slot is forgotten again when that fails.
  [[nodiscard]] errnum newslot(dataContext& ctx, std::int32_t number, const std::string& name,
                               const recptr& row, dmslot*& out);

  dmfile* file_;
  std::vector<std::unique_ptr<dmslot>> slots_;  // newest first
  dmslot* slotsSlot_ = nullptr;                 // in slots_
  dmslot* indexes_ = nullptr;                   // in slots_
};

// Index ids of the system indexes and the first user index.
inline constexpr std::int32_t sysIndexIndexesBySequence = 0x4001;
inline constexpr std::int32_t sysIndexIndexesBySlot = 0x4002;
inline constexpr std::int32_t sysIndexSlotsBySequence = 0x4003;
inline constexpr std::int32_t sysIndexSlotsByName = 0x4004;
inline constexpr std::int32_t firstUserIndex = 0x4101;

// Columns of #SLOTS and #INDEXES.
enum : int { HS1 = 1, HS2, HS3, HS4, HS5, HS6, HS7, HS8, HS9, HS10, HS11 };
enum : int { HI1 = 1, HI2, HI3, HI4, HI5, HI6, HI7, HI8, HI9 };

// The slot layer's state of an open file (null when its system tables are not open).
dmslotset* slotsetof(dmfile& file) noexcept;
