/*
 * Answers fixed constants for the item slots that both instance classes share, while a table
 * instance overrides slot 12 so that asking for a column raises a stub error.
 */
#include "engine/calc/instanceslots.h"

#include "engine/base/stubs.h"

namespace notation {

bool instanceItemSlots::itemSlot9(std::int32_t /*argument*/) const { return false; }

crb* instanceItemSlots::columnRow(std::int32_t /*column*/) const { return nullptr; }

bool instanceItemSlots::itemSlot13(std::int32_t /*argument*/) const { return false; }

std::int32_t instanceItemSlots::itemSlot14(std::int32_t /*argument*/) const { return 0; }

crb* tableinstSlots::columnRow(std::int32_t /*column*/) const {
  raiseStub("tableinst::getcolumncrb");
}

}  // namespace notation
