// Statement and descriptor handles; see odbcstmt.h.
#include "odbc/driver/odbcstmt.h"

#include "odbc/driver/odbcconn.h"

odbcDesc::odbcDesc(odbcConn& connection, odbcStmt* owner)
    : odbcHandle(handleKind::descriptor), connection_(&connection), owner_(owner) {}

odbcStmt::odbcStmt(odbcConn& connection)
    : odbcHandle(handleKind::statement), connection_(&connection) {
  metadataId = connection.metadataId;
  for (auto& d : implicit_) d = memMake<odbcDesc>(connection, this);
}
