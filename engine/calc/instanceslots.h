// The operations that the application-instance class (appinst) and the
// table-instance class (tableinst) take over from the notation items.
//
// Four of them answer a constant, whatever they are asked: they fill slots 9, 12, 13
// and 14 of an application instance, and slots 9, 13 and 14 of a table instance,
// whose slot 12 is its own column record buffer (the stub error, as every operation
// of table instances in the driver). Slot 12 of an application instance is that
// same question, answered with no buffer.
//
//   slot   appinst          tableinst
//   9      false            false
//   12     no buffer        stub "tableinst::getcolumncrb"
//   13     false            false
//   14     0                0
//
// The driver never makes an instance (both constructors are stubs), so only the
// classes' own code would reach these; they keep the two classes whole.
#pragma once

#include <cstdint>

class crb;

namespace notation {

// Which of the two instance classes.
enum class instanceClass : std::uint8_t { application, table };

class instanceItemSlots {
public:
  explicit instanceItemSlots(instanceClass kind) : kind_(kind) {}
  virtual ~instanceItemSlots() = default;

  instanceClass kind() const { return kind_; }

  // Slot 9: false for any argument.
  [[nodiscard]] virtual bool itemSlot9(std::int32_t argument) const;
  // Slot 12: the record buffer of a column; an application instance has none (null).
  [[nodiscard]] virtual crb* columnRow(std::int32_t column) const;
  // Slot 13: false for any argument.
  [[nodiscard]] virtual bool itemSlot13(std::int32_t argument) const;
  // Slot 14: 0 for any argument.
  [[nodiscard]] virtual std::int32_t itemSlot14(std::int32_t argument) const;

private:
  instanceClass kind_;
};

// The slots of an application instance: the four constants.
class appinstSlots final : public instanceItemSlots {
public:
  appinstSlots() : instanceItemSlots(instanceClass::application) {}
};

// The slots of a table instance: the constants of slots 9, 13 and 14, and its own
// column record buffer in slot 12.
class tableinstSlots final : public instanceItemSlots {
public:
  tableinstSlots() : instanceItemSlots(instanceClass::table) {}
  // The table instance's column record buffer is not carried by the driver: raises
  // the stub error "tableinst::getcolumncrb".
  [[nodiscard]] crb* columnRow(std::int32_t column) const override;
};

}  // namespace notation
