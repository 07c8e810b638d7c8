#include "lib/http/coding.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "lib/testkit/server.h"

namespace quarn::lib::http {
namespace {

// `mib` MiB of zeros, packed a MiB at a time: about a thousandth of it.
std::string PackZeros(size_t mib) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), out, piece(1 << 16, '\0');
  for (size_t k = 0; k <= mib; k++) {
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = k < mib ? static_cast<uInt>(zeros.size()) : 0;
    const int flush = k < mib ? Z_NO_FLUSH : Z_FINISH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(piece.data());
      zs.avail_out = static_cast<uInt>(piece.size());
      deflate(&zs, flush);
      out.append(piece.data(), piece.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

using testkit::BrotliBytes;
using testkit::DeflateBytes;
using testkit::GzipBytes;
using testkit::ZstdBytes;

// A raw body that counts the bytes taken from it.
class Counting final : public Body {
 public:
  explicit Counting(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  void Close() override {}
  size_t taken() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(GzipBody, DecodesMembersAndRefusesBrokenStreams) {
  const std::string a(100000, 'a'), b = "tail";
  const std::string packed = GzipBytes(a);
  struct Case {
    const char* name;
    std::string raw;
    std::string want;  // the text, or the error's message
    bool fails;
  };
  const Case cases[] = {
      {"one member", packed, a, false},
      {"two members", packed + GzipBytes(b), a + b, false},
      {"empty body", "", "", false},
      {"cut short", packed.substr(0, packed.size() - 5), "unexpected EOF", true},
      {"not gzip", "plain text, no gzip here", "gzip: invalid header", true},
      {"garbage after a member", packed + "junk", "gzip: invalid header", true},
      {"zero padding after a member", packed + std::string(70000, '\0'), a, false},
      {"padding between members", packed + std::string(9, '\0') + GzipBytes(b), a + b, false},
      {"garbage after padding", packed + std::string(9, '\0') + "junk", "gzip: invalid header",
       true},
      {"only zeros", std::string(9, '\0'), "gzip: invalid header", true},
  };
  for (const Case& c : cases) {
    auto body = GzipBody(StringBody(c.raw));
    auto got = ReadAll(*body);
    if (c.fails) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// A reader that stops at a cap stops the decoding there: of a body that
// expands a thousandfold only the first pieces are taken.
TEST(GzipBody, DecodingStopsWhereTheReaderStops) {
  const std::string bomb = PackZeros(256);
  auto raw = std::make_shared<Counting>(bomb);
  auto body = GzipBody(raw);
  auto got = ReadAtMost(*body, 1 << 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), size_t{1} << 20);
  EXPECT_LT(raw->taken(), bomb.size() / 2) << bomb.size();
}

// Every coding decodes, alone and applied one after another, unasked or
// not; a coding not known is never passed on as it stands.
TEST(DecodedBody, DecodesEachCodingAndRefusesUnknownOnes) {
  std::string text;
  for (int i = 0; i < 4000; i++) text += "line " + std::to_string(i) + " of the page\n";
  struct Case {
    const char* coding;
    std::string raw;
    std::string want;  // the text, or the error's message
    bool fails;
  };
  const Case cases[] = {
      {"gzip", GzipBytes(text), text, false},
      {"X-Gzip", GzipBytes(text), text, false},
      {"deflate", DeflateBytes(text, true), text, false},
      {"deflate", DeflateBytes(text, false), text, false},  // a bare stream, as some servers send
      {"br", BrotliBytes(text), text, false},
      {"zstd", ZstdBytes(text), text, false},
      {"zstd", ZstdBytes(text) + ZstdBytes("tail"), text + "tail", false},  // two frames
      {"gzip, br", BrotliBytes(GzipBytes(text)), text, false},
      {"identity", text, text, false},
      {"br", BrotliBytes(text).substr(0, 40), "unexpected EOF", true},
      {"zstd", ZstdBytes(text).substr(0, 40), "unexpected EOF", true},
      {"deflate", DeflateBytes(text, true).substr(0, 40), "unexpected EOF", true},
      {"br", "not brotli at all, just some words", "br: corrupt input", true},
      {"zstd", "not zstd", "zstd: corrupt input", true},
      {"compress", "whatever", "unsupported content coding \"compress\"", true},
      {"gzip, xz", "whatever", "unsupported content coding \"xz\"", true},
  };
  for (const Case& c : cases) {
    auto body = DecodedBody(c.coding, StringBody(c.raw));
    auto got = ReadAll(*body);
    if (c.fails) {
      ASSERT_FALSE(got) << c.coding;
      EXPECT_TRUE(got.error().Message().starts_with(c.want))
          << c.coding << ": " << got.error().Message();
    } else {
      ASSERT_TRUE(got) << c.coding << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.coding;
    }
    EXPECT_EQ(CanDecode(c.coding), c.want.find("unsupported") == std::string::npos) << c.coding;
  }
  auto unknown = ReadAll(*DecodedBody("compress", StringBody("x")));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), ErrUnsupportedCoding));
}

// br and zstd stop where their reader stops too: of 8 MiB of text that
// packs poorly only the first pieces are taken for the first MiB.
TEST(DecodedBody, EveryCodingStopsWhereTheReaderStops) {
  std::string text(8 << 20, ' ');
  uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  for (const auto& [coding, packed] :
       {std::pair{"br", BrotliBytes(text, 1)}, {"zstd", ZstdBytes(text, 1)}}) {
    auto raw = std::make_shared<Counting>(packed);
    auto body = DecodedBody(coding, raw);
    auto got = ReadAtMost(*body, 1 << 20);
    ASSERT_TRUE(got) << coding;
    EXPECT_EQ(got->size(), size_t{1} << 20) << coding;
    EXPECT_LT(raw->taken(), packed.size() / 2) << coding << " " << packed.size();
  }
}

TEST(AcceptEncoding, AsksForWhatTheLibraryDecodes) {
  EXPECT_EQ(AcceptEncoding(CURL_VERSION_LIBZ | CURL_VERSION_BROTLI | CURL_VERSION_ZSTD),
            "gzip, deflate, br, zstd");
  EXPECT_EQ(AcceptEncoding(CURL_VERSION_LIBZ | CURL_VERSION_SSL), "gzip, deflate");
  EXPECT_EQ(AcceptEncoding(CURL_VERSION_ZSTD), "zstd");
  EXPECT_EQ(AcceptEncoding(0), "");
}

}  // namespace
}  // namespace quarn::lib::http
