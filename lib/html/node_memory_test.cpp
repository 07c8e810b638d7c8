#include "lib/html/node_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"

namespace quarn::lib::html {
namespace {

TEST(NodeMemory, BlocksOfEverySizeAreUsableAndReused) {
  NodeMemory m;
  std::vector<std::pair<char*, size_t>> blocks;
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(500),
                      NodeMemory::kMaxSmall, NodeMemory::kMaxSmall + 1, size_t(1) << 16}) {
    for (int i = 0; i < 200; ++i) {
      auto* p = static_cast<char*>(m.Allocate(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, 'a' + i % 26, size);
      blocks.emplace_back(p, size);
    }
  }
  // Every block still holds what was written: none overlaps another.
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t j = 0; j < blocks[i].second; ++j)
      ASSERT_EQ(blocks[i].first[j], 'a' + (i % 200) % 26);
  size_t resident = m.ResidentBytes();
  for (auto& [p, size] : blocks) m.Free(p);
  m.Free(nullptr);
  // Freed blocks are served again before any new slab.
  for (int i = 0; i < 200; ++i) m.Free(m.Allocate(500));
  EXPECT_EQ(m.ResidentBytes(), resident);
}

TEST(NodeMemory, ConversionHandsEmptiedSlabsToDocumentsAndTrimGivesThemBack) {
  if (!NodeMemory::kOwnSlabs) GTEST_SKIP() << "the sanitizer's build uses malloc";
  NodeMemory m;
  std::vector<void*> blocks;
  for (int i = 0; i < 80000; ++i) blocks.push_back(m.Allocate(100));
  size_t resident = m.ResidentBytes();
  ASSERT_GT(resident, 100 * NodeMemory::kSlab);
  m.BeginConversion();
  for (void* p : blocks) m.Free(p);
  m.EndConversion();
  // The slabs the blocks left serve whole slabs without mapping new ones.
  std::vector<void*> slabs;
  for (size_t i = 0; i < resident / NodeMemory::kSlab; ++i) slabs.push_back(m.TakeSlab());
  EXPECT_EQ(m.ResidentBytes(), resident);
  for (void* s : slabs) std::memset(s, 1, NodeMemory::kSlab);
  for (void* s : slabs) m.ReturnSlab(s);
  m.Trim();
  EXPECT_EQ(m.ResidentBytes(), 0u);
  // Given back, a slab is still there to take (its pages come back zeroed).
  auto* again = static_cast<unsigned char*>(m.TakeSlab());
  EXPECT_EQ(again[0] | again[NodeMemory::kSlab - 1], 0);
}

// A small page's parse leaves about as many free pages as its document
// holds: Trim gives them back however few they are, so that what is
// allocated after the parse does not sit beside them.
TEST(NodeMemory, TrimGivesBackEvenAFewFreeSlabs) {
  if (!NodeMemory::kOwnSlabs) GTEST_SKIP() << "the sanitizer's build uses malloc";
  std::string page;
  for (int i = 0; i < 300; ++i) page += "<p>paragraph <a href=/" + std::to_string(i) + ">a</a></p>";
  auto memory = NewNodeMemory();
  auto doc = Parse(page, {.memory = memory});
  size_t parsed = memory->ResidentBytes();
  ASSERT_LT(parsed, 32 * NodeMemory::kSlab);  // a small memory
  memory->Trim();
  // Only the document's slabs stay, and it reads as before.
  EXPECT_LT(memory->ResidentBytes(), parsed);
  std::string html = Render(*doc);
  EXPECT_NE(html.find("/299"), std::string::npos);
  doc.reset();
  memory->Trim();
  EXPECT_EQ(memory->ResidentBytes(), 0u);
}

// Free slabs are handed out lowest address first, so that the slabs in use
// gather low and the free ones form long runs above them: Trim gives a run
// back with one call, and each call costs a flush on every CPU.
TEST(NodeMemory, FreeSlabsAreTakenLowestFirst) {
  if (!NodeMemory::kOwnSlabs) GTEST_SKIP() << "the sanitizer's build uses malloc";
  NodeMemory m;
  std::vector<void*> slabs;
  for (int i = 0; i < 200; ++i) slabs.push_back(m.TakeSlab());
  std::vector<void*> sorted = slabs;
  std::sort(sorted.begin(), sorted.end());
  // Every other slab goes back, the highest first and the lowest last.
  std::vector<void*> returned;
  for (size_t i = sorted.size(); i-- > 0;)
    if (i % 2 == 1) returned.push_back(sorted[i]);
  for (void* s : returned) m.ReturnSlab(s);
  for (size_t i = 1; i < sorted.size(); i += 2) EXPECT_EQ(m.TakeSlab(), sorted[i]);
  for (void* s : slabs) m.ReturnSlab(s);
  m.Trim();
  // Given back, they come again lowest first too.
  EXPECT_EQ(m.TakeSlab(), sorted[0]);
}

// A parser stopped midway leaves blocks in every state: in partly used
// slabs, in full ones, freed, and from malloc. Abandon takes them all back
// at once, conversion or not, and leaves the documents' slabs alone.
TEST(NodeMemory, AbandonGivesUpEveryParserBlock) {
  for (bool converting : {false, true}) {
    NodeMemory m;
    void* kept = m.TakeSlab();  // a document's
    std::memset(kept, 7, NodeMemory::kSlab);
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) blocks.push_back(m.Allocate(size_t(16 + i % 300)));
    for (int i = 0; i < 50; ++i) blocks.push_back(m.Allocate(NodeMemory::kMaxSmall + 1 + i));
    for (size_t i = 0; i < blocks.size(); i += 3) m.Free(blocks[i]);
    if (converting) m.BeginConversion();
    for (size_t i = 1; i < blocks.size() / 2; i += 3) m.Free(blocks[i]);
    size_t resident = m.ResidentBytes();
    m.Abandon();
    // Every slab but the document's is free to take without mapping more.
    std::vector<void*> slabs;
    if (NodeMemory::kOwnSlabs)
      for (size_t i = 1; i < resident / NodeMemory::kSlab; ++i) slabs.push_back(m.TakeSlab());
    EXPECT_EQ(m.ResidentBytes(), resident);
    EXPECT_EQ(std::count(slabs.begin(), slabs.end(), kept), 0);
    EXPECT_EQ(static_cast<unsigned char*>(kept)[NodeMemory::kSlab - 1], 7);
    for (void* s : slabs) m.ReturnSlab(s);
    m.ReturnSlab(kept);
    // And the memory serves a parser again.
    for (int i = 0; i < 1000; ++i) m.Free(m.Allocate(100));
  }
}

TEST(NodeMemory, DocumentsOfOneMemoryReuseWhatTheOthersFreed) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p class=c>paragraph " + std::to_string(i) + "</p>";
  auto memory = NewNodeMemory();
  auto first = Parse(page, {.memory = memory});
  std::string html = Render(*first);
  auto copy = CloneDocument(*first);
  EXPECT_EQ(copy->Memory(), memory);
  EXPECT_EQ(Render(*copy), html);
  first.reset();
  copy.reset();
  size_t resident = memory->ResidentBytes();
  EXPECT_EQ(resident > 0, NodeMemory::kOwnSlabs);
  // A second parse and its copy fit in what the first two left.
  auto second = Parse(page, {.memory = memory});
  auto copy2 = CloneDocument(*second);
  EXPECT_EQ(Render(*second), html);
  EXPECT_EQ(Render(*copy2), html);
  EXPECT_LE(memory->ResidentBytes(), resident);
  // A document of its own allocations copies into the memory it is given.
  Document plain;
  EXPECT_EQ(plain.Memory(), nullptr);
  EXPECT_EQ(CloneDocument(plain, memory)->Memory(), memory);
}

}  // namespace
}  // namespace quarn::lib::html
