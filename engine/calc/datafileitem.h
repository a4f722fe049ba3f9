// The data-file item (kind 30): a link of an item path that names one open data file.
// attachDataFile puts one into a chain so that the chain's data file is known; the
// item is hidden (left out of its path's text) and writes no token of its own, since
// a stored path names its file through the context it is read in.
//
// The file is not owned. The item trusts the pointer only while the file is one of
// the current channel's open files (isOpenDataFile).
#pragma once

#include "engine/calc/notationitem.h"

class dmfile;

namespace notation {

class dataFileItem : public notationItem {
public:
  // Raises the out-of-memory error when it cannot be made.
  [[nodiscard]] static itemOwned make(dmfile* file, notationItem* parent);
  dmfile* file() const { return file_; }

  itemOwned clone() const override;
  // Same kind and the same data file object.
  bool sameAs(const tqiItem& other) const override;
  // The engine's evaluation of a data file's attributes and attribute items is not
  // carried by the driver: the stub error.
  void value1(std::int32_t outer, std::int32_t attribute, std::int32_t subattribute,
              evalContext& context, fval& result) override;
  itemOwned makeAttributeItem1(std::int32_t attribute) override;
  std::string itemName(bool& separator, bool& quote) const override;
  bool writeTokens(std::int32_t capacity, std::uint8_t* buffer,
                   std::int32_t& position) const override;

private:
  dataFileItem(dmfile* file, notationItem* parent);
  dmfile* file_;
};

// Whether `file` is one of the current channel's open data files (false while no
// channel is open).
[[nodiscard]] bool isOpenDataFile(const dmfile* file);

}  // namespace notation
