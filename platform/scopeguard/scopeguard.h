// Clean-up that runs when a scope is left.
//
//   auto freeBlock = atScopeExit([&] { memFree(block); });        // every way out
//   auto undo = onException([&] { abandon(); });                  // only when a throw leaves
//
// The second form replaces `try { ... } catch (...) { undo; throw; }`: the exception
// goes on unchanged, the undo runs while it passes. A guard can be dismissed once the
// clean-up is no longer wanted (the work succeeded and the result was handed on).
// Clean-ups run inside a destructor, so they must not throw.
#pragma once

#include <exception>
#include <utility>

enum class cleanupWhen { always, onException };

template <cleanupWhen When, class Cleanup>
class [[nodiscard]] scopeGuard {
 public:
  explicit scopeGuard(Cleanup cleanup) noexcept
      : cleanup_(std::move(cleanup)), exceptionsAtStart_(std::uncaught_exceptions()) {}
  ~scopeGuard() {
    if (!active_) return;
    if (When == cleanupWhen::always || std::uncaught_exceptions() > exceptionsAtStart_)
      cleanup_();
  }
  scopeGuard(const scopeGuard&) = delete;
  scopeGuard& operator=(const scopeGuard&) = delete;

  // The clean-up will not run.
  void dismiss() noexcept { active_ = false; }

 private:
  Cleanup cleanup_;
  int exceptionsAtStart_;
  bool active_ = true;
};

// Runs `cleanup` however the scope is left.
template <class Cleanup>
scopeGuard<cleanupWhen::always, Cleanup> atScopeExit(Cleanup cleanup) noexcept {
  return scopeGuard<cleanupWhen::always, Cleanup>(std::move(cleanup));
}

// Runs `cleanup` only when the scope is left by an exception, which then goes on.
template <class Cleanup>
scopeGuard<cleanupWhen::onException, Cleanup> onException(Cleanup cleanup) noexcept {
  return scopeGuard<cleanupWhen::onException, Cleanup>(std::move(cleanup));
}
