// The driver's lock: one recursive mutex for the whole driver. Every exported ODBC
// function holds it for the length of its work (driverLockGuard), so that the engine's
// current words, caches and tables are used by one request at a time; the engine takes
// no lock of its own. Recursive, because an entry point may reach another entry point
// of the same driver on the same thread (a driver manager calling back, a catalog
// function running a query).
#pragma once

#include <mutex>

// The driver's lock.
std::recursive_mutex& driverLock() noexcept;

// Holds the driver's lock for its lifetime. An entry point whose wait fails
// (locked() false) answers SQL_ERROR at once, without a diagnostic and without a
// release.
class driverLockGuard {
 public:
  driverLockGuard() noexcept;
  ~driverLockGuard();
  driverLockGuard(const driverLockGuard&) = delete;
  driverLockGuard& operator=(const driverLockGuard&) = delete;
  bool locked() const noexcept { return locked_; }

 private:
  bool locked_ = false;
};
