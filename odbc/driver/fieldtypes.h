// What the SELECT compiler asks of a column's type here.
#pragma once

#include <cstdint>

class fref;

// Whether an engine value type maps to a binary SQL type (SQL_VARBINARY or
// SQL_LONGVARBINARY): every type but character (21), boolean (22), date and time
// (23), sequence (24), number (25), integer (26) and short integer (35).
bool isBinaryEngineType(std::int32_t type) noexcept;

// False when the field behind the reference maps to a binary SQL type, true
// otherwise; the type comes from the current channel's registry. Precondition: the
// channel is open (the forwarders raise the start's error otherwise).
bool fieldIsNotBinary(const fref& ref);
