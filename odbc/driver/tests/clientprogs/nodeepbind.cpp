// Preloaded ahead of the sanitizer runtime into a client that opens its plug-ins with
// RTLD_DEEPBIND (PHP does), which the sanitizer refuses: the flag is dropped and the
// call passed on. Only the tests of real clients against the sanitized driver use it.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
  using openFunction = void* (*)(const char*, int);
  static const auto next = reinterpret_cast<openFunction>(dlsym(RTLD_NEXT, "dlopen"));
  if (next == nullptr) return nullptr;
  return next(file, mode & ~RTLD_DEEPBIND);
}
