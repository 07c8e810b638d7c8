/*
 * Wraps the dynamic loader's open and lookup calls and hands its messages on as an Error or
 * through why.
 */
#include "lib/base/dynlib.h"

#include <dlfcn.h>

namespace quarn::lib::base {

Result<void*> OpenLibrary(const char* soname) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return Fail(NewError(e ? e : std::string("cannot open ") + soname));
  }
  return h;
}

void* LibrarySymbol(void* handle, const char* name, std::string& why) {
  ::dlerror();  // clear an earlier message
  void* sym = ::dlsym(handle, name);
  if (!sym) {
    // dlerror gives null when the symbol exists but its address is null, hence the fallback text.
    const char* e = ::dlerror();
    why = e ? e : std::string("missing ") + name;
  }
  return sym;
}

}  // namespace quarn::lib::base
