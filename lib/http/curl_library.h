// libcurl, loaded on first use.
//
// The transport reaches libcurl only through this table, so the library and
// the thirty-odd libraries it pulls in load when the first request is made,
// not when the program starts: commands that make no request never pay for
// them. LoadCurl opens "libcurl.so.4" once per process and resolves every
// entry point the transport uses; a failure is kept and returned to every
// later call. Internal to lib/http; safe to call from any thread.
#pragma once

#include <curl/curl.h>

#include <string>

#include "lib/base/error.h"

namespace quarn::lib::http {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  const char* (*easy_strerror)(CURLcode code);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_pause)(CURL* easy, int bitmask);
  void (*easy_cleanup)(CURL* easy);
  void (*easy_reset)(CURL* easy);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned extra_count, int timeout_ms,
                          int* ready);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  curl_version_info_data* (*version_info)(CURLversion age);
  // The Accept-Encoding a request sends for a body we decode: the codings
  // this libcurl was built with (its feature bits) that lib/http decodes.
  std::string accept_encoding;
};

// The loaded library, globally initialised ("http: load libcurl: ..." when
// it cannot be opened or lacks an entry point).
Result<const CurlLibrary*> LoadCurl();

}  // namespace quarn::lib::http
