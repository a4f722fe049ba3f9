// The statement and descriptor handles, as far as the handles, connections and
// diagnostics need them: each keeps its connection; a statement keeps its row count,
// its metadata-id setting (copied from the connection) and its four implicit
// descriptors; a descriptor keeps its owning statement (null for one the application
// allocated). Preparing, executing, fetching and the descriptor fields belong to the
// statement layer built on these.
#pragma once

#include <array>
#include <cstdint>

#include "engine/base/memory.h"
#include "odbc/driver/odbchandle.h"

class odbcConn;
class odbcStmt;

class odbcDesc final : public odbcHandle {
 public:
  odbcDesc(odbcConn& connection, odbcStmt* owner);
  ~odbcDesc() override = default;

  odbcConn& connection() const noexcept { return *connection_; }
  // The statement an implicit descriptor belongs to; null for an application's one.
  odbcStmt* owner() const noexcept { return owner_; }

 private:
  odbcConn* connection_;
  odbcStmt* owner_;
};

class odbcStmt final : public odbcHandle {
 public:
  // Which implicit descriptor.
  enum class implicitDesc { appRow, appParam, impRow, impParam };

  explicit odbcStmt(odbcConn& connection);
  ~odbcStmt() override = default;

  odbcConn& connection() const noexcept { return *connection_; }
  odbcDesc& descriptor(implicitDesc which) const noexcept {
    return *implicit_[static_cast<std::size_t>(which)];
  }

  std::int64_t rowCount = 0;
  std::uint8_t metadataId = 0;

 private:
  odbcConn* connection_;
  std::array<memPtr<odbcDesc>, 4> implicit_;
};
