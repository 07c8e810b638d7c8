#include "lib/http/curl_library.h"

#include <dlfcn.h>

#include <csignal>
#include <mutex>
#include <string>

#include "lib/base/format.h"

namespace quarn::lib::http {

namespace {

// Resolves name into fn; false (with the loader's message in why) if absent.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn, std::string& why) {
  void* sym = ::dlsym(handle, name);
  if (!sym) {
    const char* e = ::dlerror();
    why = e ? e : std::string("missing ") + name;
    return false;
  }
  fn = reinterpret_cast<Fn>(sym);
  return true;
}

Result<const CurlLibrary*> Open() {
  // RTLD_LOCAL: curl's own dependencies stay out of the global symbol scope.
  void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return Fail(Errorf("http: load libcurl: %s", e ? e : "unknown failure"));
  }
  static CurlLibrary lib;
  std::string why;
  bool ok = Resolve(h, "curl_global_init", lib.global_init, why) &&
            Resolve(h, "curl_easy_strerror", lib.easy_strerror, why) &&
            Resolve(h, "curl_easy_init", lib.easy_init, why) &&
            Resolve(h, "curl_easy_setopt", lib.easy_setopt, why) &&
            Resolve(h, "curl_easy_pause", lib.easy_pause, why) &&
            Resolve(h, "curl_easy_cleanup", lib.easy_cleanup, why) &&
            Resolve(h, "curl_slist_append", lib.slist_append, why) &&
            Resolve(h, "curl_slist_free_all", lib.slist_free_all, why) &&
            Resolve(h, "curl_multi_init", lib.multi_init, why) &&
            Resolve(h, "curl_multi_setopt", lib.multi_setopt, why) &&
            Resolve(h, "curl_multi_add_handle", lib.multi_add_handle, why) &&
            Resolve(h, "curl_multi_remove_handle", lib.multi_remove_handle, why) &&
            Resolve(h, "curl_multi_perform", lib.multi_perform, why) &&
            Resolve(h, "curl_multi_info_read", lib.multi_info_read, why) &&
            Resolve(h, "curl_multi_poll", lib.multi_poll, why) &&
            Resolve(h, "curl_multi_wakeup", lib.multi_wakeup, why) &&
            Resolve(h, "curl_multi_cleanup", lib.multi_cleanup, why);
  if (!ok) return Fail(Errorf("http: load libcurl: %s", why));
  // The handle stays open for the life of the process.
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_ALL); rc != CURLE_OK)
    return Fail(Errorf("http: load libcurl: %s", std::string(lib.easy_strerror(rc))));
  std::signal(SIGPIPE, SIG_IGN);
  return &lib;
}

}  // namespace

Result<const CurlLibrary*> LoadCurl() {
  static const Result<const CurlLibrary*> loaded = Open();
  return loaded;
}

}  // namespace quarn::lib::http
