#include "host/dynlib.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace quol::host::dynlib {

namespace {

[[noreturn]] void fail(const char* what) {
  const std::string line = std::string("quolctl: error while loading shared libraries: ") +
                           (what ? what : "unknown failure") + "\n";
  [[maybe_unused]] const auto written = ::write(2, line.data(), line.size());
  ::_exit(127);
}

}  // namespace

void* require(const char* soname, const char* symbol) {
  // dlopen counts the opens of one library and returns the same handle each time.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    fail(::dlerror());
  void* address = ::dlsym(library, symbol);
  if (address == nullptr)
    fail(::dlerror());
  return address;
}

}  // namespace quol::host::dynlib
