// The real pages the benchmarks run over: every <folder>/source.html of the
// readability test pages in the configured page-set folder, sorted by folder
// name. Empty when the folder is missing. The including target defines
// QUARN_CORPUS_DIR (quarn_uses_corpus in CMake). Plain functions over files;
// safe to call from any thread.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/fs.h"

namespace quarn::bench {

struct CorpusPage {
  std::string name;
  std::string html;
};

// The folder of the readability test pages, one sub-folder per page.
inline std::filesystem::path TestPagesDir() {
  return std::filesystem::path(QUARN_CORPUS_DIR) / "readability-test-pages";
}

inline std::vector<CorpusPage> LoadCorpus() {
  std::vector<CorpusPage> pages;
  std::filesystem::path dir = TestPagesDir();
  if (!std::filesystem::exists(dir)) return pages;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto html = lib::base::ReadFile(e.path() / "source.html");
    if (!html) continue;
    pages.push_back({e.path().filename().string(), std::move(*html)});
  }
  std::sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return pages;
}

}  // namespace quarn::bench
