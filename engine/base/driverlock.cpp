// The driver's lock; see driverlock.h.
#include "engine/base/driverlock.h"

#include <system_error>

std::recursive_mutex& driverLock() noexcept {
  // Built at the first call, so static initialisers elsewhere can use it.
  static std::recursive_mutex lock;
  return lock;
}

driverLockGuard::driverLockGuard() noexcept {
  try {
    driverLock().lock();
    locked_ = true;
  } catch (const std::system_error&) {
    locked_ = false;
  }
}

driverLockGuard::~driverLockGuard() {
  // Unlocking after a failed lock would be undefined behaviour.
  if (locked_) driverLock().unlock();
}
