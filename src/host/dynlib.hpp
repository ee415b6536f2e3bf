// Shared libraries loaded on first use instead of at start-up.
//
// A library that the program links normally is loaded and bound by the dynamic loader before
// main() runs, on every run. One needed by a few commands only can instead be opened the first
// time one of its functions is called, so that the other commands do not pay for it.
#pragma once

namespace quol::host::dynlib {

// The address of `symbol` in the shared library `soname`, opening the library on first use
// (bound at once, its symbols kept out of the global scope); it stays loaded until the process
// ends. A library or symbol that cannot be found ends the process with exit code 127 and a line
// on standard error, as the dynamic loader does for a library missing at start-up.
void* require(const char* soname, const char* symbol);

// `require` for a function, typed as declared: function<decltype(::name)>(soname, "name").
template <typename Function>
Function* function(const char* soname, const char* name) {
  return reinterpret_cast<Function*>(require(soname, name));
}

}  // namespace quol::host::dynlib
