// Decoder throughput: charset::Decode against glibc iconv on the same bytes.
//
// Usage: quarn_bench_charset [rounds] [MiB]
//
// For each encoding the input is text of about MiB mebibytes: the characters
// iconv can encode from a few blocks (kana, CJK ideographs, Hangul, Cyrillic,
// Latin-1), one after another, with a short ASCII word after every eighth,
// as pages mix markup and text. Each round decodes it once with Decode and
// once with iconv (the way the decoder used iconv before: one conversion,
// U+FFFD for a byte it refuses), taking turns; the figures are MB/s of
// input and the ratio iconv time / Decode time per round (min / median /
// max).
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/charset/charset.h"

namespace {

namespace charset = quarn::lib::charset;

std::string Iconv(const char* from, const char* to, std::string_view s, bool* ok = nullptr) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) {
    std::fprintf(stderr, "iconv_open %s: failed\n", from);
    std::exit(1);
  }
  std::string out;
  out.reserve(s.size() * 2);
  std::array<char, 16384> buf;
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size();
  if (ok) *ok = true;
  while (true) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    if (r != (size_t)-1) {
      if (in_left == 0) {
        o = buf.data();
        o_left = buf.size();
        iconv(cd, nullptr, nullptr, &o, &o_left);
        out.append(buf.data(), buf.size() - o_left);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    if (ok) *ok = false;
    if (errno == EILSEQ) {
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      continue;
    }
    out += "\xEF\xBF\xBD";
    break;
  }
  iconv_close(cd);
  return out;
}

struct Encoding {
  const char* name;   // for Decode
  const char* iconv;  // the peer's name
  std::vector<std::pair<char32_t, char32_t>> blocks;
};

// Text of about `size` bytes in the encoding (see the file comment).
std::string Input(const Encoding& e, size_t size) {
  const char* target = std::string_view(e.name) == "iso-2022-jp" ? "EUC-JP" : e.iconv;
  std::vector<std::string> chars;
  for (auto [lo, hi] : e.blocks) {
    for (char32_t c = lo; c <= hi; ++c) {
      std::string utf8;
      quarn::lib::base::AppendRune(utf8, c);
      bool ok;
      std::string bytes = Iconv("UTF-8", target, utf8, &ok);
      if (ok && !bytes.empty()) chars.push_back(bytes);
    }
  }
  const char* words[] = {" the ", " <p>", " and ", "</a> ", " 2024 "};
  std::string out;
  bool jis = std::string_view(e.name) == "iso-2022-jp";
  for (size_t i = 0; out.size() < size; ++i) {
    const std::string& c = chars[i % chars.size()];
    if (jis) {
      // ISO-2022-JP from EUC-JP's two-byte form, switching back for ASCII.
      if (c.size() != 2) continue;
      if (i % 8 == 0) out += "\x1B$B";
      out += static_cast<char>(c[0] & 0x7F);
      out += static_cast<char>(c[1] & 0x7F);
      if (i % 8 == 7) out += std::string("\x1B(B") + words[i / 8 % 5];
      continue;
    }
    out += c;
    if (i % 8 == 7) out += words[i / 8 % 5];
  }
  return out;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
  if (rounds < 1 || rounds > 1000 || mib < 1 || mib > 256) {
    std::fprintf(stderr, "usage: quarn_bench_charset [rounds 1-1000] [MiB 1-256]\n");
    return 2;
  }
  std::pair<char32_t, char32_t> kana{0x3041, 0x30FA}, han{0x4E00, 0x7FFF}, hangul{0xAC00, 0xBFFF},
      cyrillic{0x0410, 0x044F}, latin1{0xA0, 0xFF};
  const Encoding encodings[] = {
      {"windows-1252", "CP1252", {{0x61, 0x7A}, latin1}},
      {"koi8-r", "KOI8-R", {cyrillic}},
      {"shift_jis", "CP932", {kana, han}},
      {"euc-jp", "EUC-JP", {kana, han}},
      {"iso-2022-jp", "ISO-2022-JP", {kana, han}},
      {"gb18030", "GB18030", {han}},
      {"big5", "BIG5-HKSCS", {han}},
      {"euc-kr", "CP949", {hangul, han}},
  };
  std::printf("%-13s %9s %12s %12s %22s\n", "encoding", "input MB", "Decode MB/s", "iconv MB/s",
              "iconv/Decode min/med/max");
  for (const Encoding& e : encodings) {
    std::string input = Input(e, mib << 20);
    std::vector<double> ours, peer, ratio;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto got = charset::Decode(e.name, input);
      auto t1 = std::chrono::steady_clock::now();
      std::string theirs = Iconv(e.iconv, "UTF-8", input);
      auto t2 = std::chrono::steady_clock::now();
      if (!got || got->empty() || theirs.empty()) return 1;
      ours.push_back(Seconds(t0, t1));
      peer.push_back(Seconds(t1, t2));
      ratio.push_back(peer.back() / ours.back());
    }
    double mb = input.size() / 1e6;
    std::printf("%-13s %9.1f %12.0f %12.0f %8.2f / %.2f / %.2f\n", e.name, mb, mb / Median(ours),
                mb / Median(peer), *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
  }
  return 0;
}
