// The real pages the benchmarks run over: every <folder>/source.html of the
// readability test pages in the shared folder beside the checkout, sorted by
// folder name. Empty when the folder is missing. The including target
// defines QUARN_SOURCE_DIR (the checkout).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarn::bench {

struct CorpusPage {
  std::string name;
  std::string html;
};

inline std::vector<CorpusPage> LoadCorpus() {
  std::vector<CorpusPage> pages;
  std::filesystem::path dir =
      std::filesystem::path(QUARN_SOURCE_DIR) / "../shared/corpus/readability-test-pages";
  if (!std::filesystem::exists(dir)) return pages;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path() / "source.html", std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    pages.push_back({e.path().filename().string(), ss.str()});
  }
  std::sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return pages;
}

}  // namespace quarn::bench
