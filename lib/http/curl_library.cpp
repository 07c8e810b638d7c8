/*
 * Fills one process-wide table of libcurl entry points and hands out a pointer to it. LoadCurl
 * runs Open, which goes in a fixed order: open the library, resolve the symbols, initialise
 * libcurl, then turn its feature bits into the Accept-Encoding text. The later steps call through
 * pointers the symbol lookups have set, so the order matters.
 */
#include "lib/http/curl_library.h"

#include <csignal>
#include <mutex>
#include <string>

#include "lib/base/dynlib.h"
#include "lib/base/format.h"
#include "lib/http/coding.h"

namespace quarn::lib::http {

namespace {

using base::ResolveSymbol;

Result<const CurlLibrary*> Open() {
  auto opened = base::OpenLibrary("libcurl.so.4");
  if (!opened) return Fail(Errorf("http: load libcurl: %v", opened.error()));
  void* h = *opened;
  static CurlLibrary lib;
  std::string why;
  // The chain stops at the first symbol that does not resolve, and none of the table is called
  // before ok has been checked.
  bool ok = ResolveSymbol(h, "curl_global_init", lib.global_init, why) &&
            ResolveSymbol(h, "curl_easy_strerror", lib.easy_strerror, why) &&
            ResolveSymbol(h, "curl_easy_init", lib.easy_init, why) &&
            ResolveSymbol(h, "curl_easy_setopt", lib.easy_setopt, why) &&
            ResolveSymbol(h, "curl_easy_pause", lib.easy_pause, why) &&
            ResolveSymbol(h, "curl_easy_cleanup", lib.easy_cleanup, why) &&
            ResolveSymbol(h, "curl_easy_reset", lib.easy_reset, why) &&
            ResolveSymbol(h, "curl_slist_append", lib.slist_append, why) &&
            ResolveSymbol(h, "curl_slist_free_all", lib.slist_free_all, why) &&
            ResolveSymbol(h, "curl_multi_init", lib.multi_init, why) &&
            ResolveSymbol(h, "curl_multi_setopt", lib.multi_setopt, why) &&
            ResolveSymbol(h, "curl_multi_add_handle", lib.multi_add_handle, why) &&
            ResolveSymbol(h, "curl_multi_remove_handle", lib.multi_remove_handle, why) &&
            ResolveSymbol(h, "curl_multi_perform", lib.multi_perform, why) &&
            ResolveSymbol(h, "curl_multi_info_read", lib.multi_info_read, why) &&
            ResolveSymbol(h, "curl_multi_poll", lib.multi_poll, why) &&
            ResolveSymbol(h, "curl_multi_wakeup", lib.multi_wakeup, why) &&
            ResolveSymbol(h, "curl_multi_cleanup", lib.multi_cleanup, why) &&
            ResolveSymbol(h, "curl_version_info", lib.version_info, why);
  if (!ok) return Fail(Errorf("http: load libcurl: %s", why));
  // The handle stays open for the life of the process.
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_ALL); rc != CURLE_OK)
    return Fail(Errorf("http: load libcurl: %s", std::string(lib.easy_strerror(rc))));
  // A write to a socket whose peer has gone raises SIGPIPE, which by default ends the process;
  // ignored, the write fails with EPIPE instead. This holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  if (const curl_version_info_data* v = lib.version_info(CURLVERSION_NOW))
    lib.accept_encoding = AcceptEncoding(v->features);
  return &lib;
}

}  // namespace

Result<const CurlLibrary*> LoadCurl() {
  // The initialiser of a static local runs once even when several threads arrive together: the
  // others wait until Open is done.
  static const Result<const CurlLibrary*> loaded = Open();
  return loaded;
}

}  // namespace quarn::lib::http
