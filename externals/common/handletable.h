// Numbers for objects that a plug-in hands to the engine.
//
// The engine keeps a plug-in's handles (a message, a session block) in its fields as
// numbers, and its numbers cannot carry a 64-bit address. A HandleTable gives each
// object a small positive number instead and turns numbers back into objects, refusing
// numbers it never gave out or has already taken back, so that a number coming back
// from an engine procedure is never taken for memory on trust.
//
// Numbers start at 1 and stay below 32768, so that they also survive the 16-bit number
// path. A released number is not given out again before the counter has gone round.
// Single-threaded, like everything of the externals. The table does not own the objects.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace velun::ext {

template <class T>
class HandleTable {
 public:
  static constexpr std::int32_t kMaxHandle = 32767;

  // A number for `object`, 0 when every number is in use.
  std::int32_t add(T* object) {
    if (object == nullptr || entries_.size() >= static_cast<std::size_t>(kMaxHandle)) return 0;
    for (std::int32_t tries = 0; tries < kMaxHandle; ++tries) {
      next_ = next_ >= kMaxHandle ? 1 : next_ + 1;
      if (entries_.find(next_) == entries_.end()) {
        entries_.emplace(next_, object);
        return next_;
      }
    }
    return 0;
  }

  // The object of a number, null when the number is not live.
  T* find(std::int32_t handle) const {
    const auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Takes a number back; returns its object, null when the number was not live.
  T* remove(std::int32_t handle) {
    const auto it = entries_.find(handle);
    if (it == entries_.end()) return nullptr;
    T* object = it->second;
    entries_.erase(it);
    return object;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::int32_t, T*> entries_;
  std::int32_t next_ = 0;
};

}  // namespace velun::ext
