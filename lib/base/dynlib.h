// Shared libraries opened on first use.
//
// A library that only some commands need (the HTTP engine's libcurl, the
// browser download's libarchive) is opened by its caller when first needed,
// so the program starts without it and the libraries it pulls in. A library
// is opened with RTLD_NOW | RTLD_LOCAL (its own dependencies stay out of the
// global symbol scope) and stays open for the life of the process. Both
// functions are safe to call from any thread.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace quarn::lib::base {

// Opens the library named soname ("libcurl.so.4"). The error carries the
// dynamic loader's message.
Result<void*> OpenLibrary(const char* soname);

// The address of name in handle, or nullptr with the loader's message in why.
void* LibrarySymbol(void* handle, const char* name, std::string& why);

// Looks name up into the function pointer fn; false (with why set) when the
// library lacks it.
template <typename Fn>
bool ResolveSymbol(void* handle, const char* name, Fn& fn, std::string& why) {
  void* sym = LibrarySymbol(handle, name, why);
  if (!sym) return false;
  fn = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace quarn::lib::base
