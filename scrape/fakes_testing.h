// Test doubles for the scraper's tests: a scriptable browser connection, an
// in-memory page cache and a PDF extractor that needs no worker process.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extract/pdf.h"
#include "lib/base/format.h"
#include "scrape/browser.h"
#include "scrape/page_cache.h"
#include "scrape/scrape.h"

namespace quarn::scrape::testing {

// Renders by table: html and status per URL, or an error for every fetch.
class FakeBrowser : public BrowserConn, public StatusFetcher, public ContentFetcher {
 public:
  struct Answer {
    std::string html;
    int status = 200;
    std::string content_type = "text/html";
  };
  void Set(const std::string& url, Answer a) {
    std::lock_guard l(mu_);
    answers_[url] = std::move(a);
  }
  void FailWith(Error err) {
    std::lock_guard l(mu_);
    fail_ = std::move(err);
  }
  int fetches() const { return fetches_; }
  int closes() const { return closes_; }
  // The browser goes away: Alive says so from now on.
  void Die() { dead_ = true; }

  void Close() override { ++closes_; }
  bool Alive() override { return !dead_; }
  Result<std::string> Fetch(const Context& ctx, const std::string& url) override {
    auto r = FetchStatus(ctx, url);
    if (r.err) return Fail(r.err);
    return r.html;
  }
  StatusFetch FetchStatus(const Context& ctx, const std::string& url) override {
    ++fetches_;
    if (Error e = ctx.Err()) return {"", 0, e};
    std::lock_guard l(mu_);
    if (fail_) return {"", 0, fail_};
    auto it = answers_.find(url);
    if (it == answers_.end()) return {"", 0, Errorf("fake browser: nothing for %s", url)};
    return {it->second.html, it->second.status, Error()};
  }
  ContentFetch FetchContent(const Context& ctx, const std::string& url) override {
    auto r = FetchStatus(ctx, url);
    if (r.err) return {std::nullopt, r.status, r.err};
    if (r.status < 200 || r.status > 299) return {std::nullopt, r.status, Error()};
    std::lock_guard l(mu_);
    return {FetchedContent{r.html, answers_[url].content_type}, r.status, Error()};
  }

 private:
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  Error fail_;
  std::atomic<int> fetches_{0}, closes_{0};
  std::atomic<bool> dead_{false};
};

// A browser that only renders (no status, no raw document).
class PlainBrowser : public BrowserConn {
 public:
  explicit PlainBrowser(std::string html) : html_(std::move(html)) {}
  void Close() override {}
  Result<std::string> Fetch(const Context&, const std::string&) override { return html_; }

 private:
  std::string html_;
};

// Hooks whose browser factory hands out `conn` and counts launches.
inline Hooks BrowserHooks(std::shared_ptr<BrowserConn> conn, std::atomic<int>* launches,
                          std::shared_ptr<const extract::PDFExtractor> pdf = nullptr) {
  Hooks h;
  h.pdf = std::move(pdf);
  h.resolve_browser = [](const std::string& s) -> Result<std::string> { return "/fake/" + s; };
  h.browser_factory = [conn, launches](
                          const Context&, const std::string&, cookies::JarPtr,
                          const std::vector<ConnOption>&,
                          std::vector<std::string>) -> Result<std::shared_ptr<BrowserConn>> {
    if (launches != nullptr) ++*launches;
    if (!conn) return Fail(lib::base::NewError("no such browser"));
    return conn;
  };
  h.environ = [] { return std::vector<std::string>{}; };
  return h;
}

// "PDF:" and the byte count; a body containing "NOTEXT" fails, one
// containing "WARN" comes with the warning "fonts need maps".
class FakePDF : public extract::PDFExtractor {
 public:
  Result<extract::PDFText> Extract(const Context&, std::string_view pdf) const override {
    if (pdf.find("NOTEXT") != std::string_view::npos) return Fail(extract::ErrNoExtractableText);
    extract::PDFText out{Sprintf("PDF:%d", static_cast<int>(pdf.size())), "PDF title"};
    if (pdf.find("WARN") != std::string_view::npos) out.warnings.push_back("fonts need maps");
    return out;
  }
};

// The page cache in memory; every entry is fresh.
class MemoryCache : public PageCache {
 public:
  struct Entry {
    Page page;
    std::string source;
    std::string raw;
    bool has_raw = false;
  };
  Hit Get(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return {};
    return {it->second.page, it->second.source};
  }
  RawHit GetRaw(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = m_.find(key);
    if (it == m_.end() || !it->second.has_raw) return {};
    return {it->second.raw, it->second.source, it->second.page};
  }
  void Put(const std::string& key, const Page& page, const std::string& source) const override {
    std::lock_guard l(mu_);
    m_[key] = {page, source, "", false};
    ++puts;
  }
  void PutRaw(const std::string& key, const Page& page, const std::string& source,
              const std::string& raw) const override {
    std::lock_guard l(mu_);
    m_[key] = {page, source, raw, true};
    ++puts;
  }
  bool Keeps() const override { return keeps; }
  Error StoreFailure() const override { return failure; }
  std::map<std::string, Entry> Entries() const {
    std::lock_guard l(mu_);
    return m_;
  }
  mutable int puts = 0;
  bool keeps = true;  // false: as a read-only cache, what is put is not kept
  Error failure;      // what StoreFailure says, as after a failed write

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, Entry> m_;
};

}  // namespace quarn::scrape::testing
