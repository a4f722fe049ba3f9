// Index keys of a record buffer: the key source (dmkey.h) over a crb, so that the
// search and list layers build index keys from the buffer they hold, through the
// buffer's own index-key bytes (crb::columnkey), which also read columns kept outside
// the record.
#pragma once

#include "engine/store/dmkey.h"

class crb;

class crbkeysource : public dmkeysource {
 public:
  // The buffer must outlive the source.
  explicit crbkeysource(crb& buffer) noexcept : buffer_(buffer) {}
  void keyvalue(int field, int code, std::uint8_t* out, int capacity, int& length,
                bool& present) override;

 private:
  crb& buffer_;
};
