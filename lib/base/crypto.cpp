/*
 * Turns bytes into digests, hex or base64 text, turns such text back into bytes, and draws random
 * bytes and numbers from the kernel. The one-shot digest functions run a Sha256Hash through Update
 * and Sum, and the hex forms pass raw bytes on to HexEncode. The decoders stop at the first bad
 * input and return an error in place of the output built so far. RandomHex and RandomBelow both
 * draw through RandomBytes, which ends the process rather than return too few bytes.
 */
#include "lib/base/crypto.h"

#include <nettle/sha2.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "lib/base/format.h"
#include "lib/base/utf8.h"

namespace quarn::lib::base {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

Sha256Hash::Sha256Hash() {
  // The header sets aside plain bytes for nettle's context. This stops the build if that context
  // ever outgrows them or needs a stricter alignment, where the casts below would overrun the
  // object.
  static_assert(sizeof(sha256_ctx) <= sizeof state_ && alignof(sha256_ctx) <= alignof(Sha256Hash));
  sha256_init(reinterpret_cast<sha256_ctx*>(state_));
}

void Sha256Hash::Update(std::string_view data) {
  sha256_update(reinterpret_cast<sha256_ctx*>(state_), data.size(),
                reinterpret_cast<const uint8_t*>(data.data()));
}

std::string Sha256Hash::Sum() {
  std::string out(SHA256_DIGEST_SIZE, '\0');
  // nettle sets the context back to its initial state as it writes the digest, so the next Update
  // begins a new message.
  sha256_digest(reinterpret_cast<sha256_ctx*>(state_), out.size(),
                reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Sha256(std::string_view data) {
  Sha256Hash h;
  h.Update(data);
  return h.Sum();
}

std::string Sha256Hex(std::string_view data) {
  return HexEncode(Sha256(data));
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  // The bytes must be read as unsigned: a negative char such as 0xff would shift to a negative
  // index and read before kHex.
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error InvalidHexByte(unsigned char c) {
  // "U+00XX 'c'" for the byte taken as a rune.
  char buf[16];
  // A byte gives at most "U+00FF", six characters and the terminator, so buf cannot truncate it.
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  std::string s = std::string("encoding/hex: invalid byte: ") + buf;
  if (IsPrint(c)) {
    s += " '";
    AppendRune(s, c);
    s += "'";
  }
  return NewError(std::move(s));
}
}  // namespace

Result<std::string> HexDecode(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // i marks the second digit of a pair, so the loop ends by itself before a lone last digit: "abc"
  // decodes "ab" at i = 1 and stops at i = 3.
  size_t i = 1;
  for (; i < hex.size(); i += 2) {
    int a = HexVal(hex[i - 1]), b = HexVal(hex[i]);
    if (a < 0) return Fail(InvalidHexByte(static_cast<unsigned char>(hex[i - 1])));
    if (b < 0) return Fail(InvalidHexByte(static_cast<unsigned char>(hex[i])));
    out += static_cast<char>(a << 4 | b);
  }
  // A bad last digit is reported ahead of the odd length: "abg" names the 'g', while "abc" gets
  // the length error.
  if (hex.size() % 2 == 1) {
    if (HexVal(hex.back()) < 0) return Fail(InvalidHexByte(static_cast<unsigned char>(hex.back())));
    return Fail(NewError("encoding/hex: odd length hex string"));
  }
  return out;
}

namespace {
const char* Alphabet(Base64 enc) {
  return enc == Base64::Std || enc == Base64::RawStd
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}
bool Padded(Base64 enc) {
  return enc == Base64::Std || enc == Base64::URL;
}
}  // namespace

std::string Base64Encode(std::string_view data, Base64 enc) {
  const char* a = Alphabet(enc);
  std::string out;
  // Rounds up to whole groups of four, exact with padding and slightly more than needed without.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                 static_cast<uint8_t>(data[i + 2]);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += a[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest) {
    // The missing bytes count as zero bits. "f" is 0x66, so v is 0x660000, whose top two sextets
    // are 25 and 32, giving "Zg".
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    if (rest == 2) out += a[v >> 6 & 63];
    if (Padded(enc)) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64 enc) {
  int8_t map[256];
  std::fill(std::begin(map), std::end(map), int8_t{-1});
  const char* a = Alphabet(enc);
  // Inverts the alphabet of the chosen variant, so characters of the other variant stay at -1 and
  // are rejected.
  for (int i = 0; i < 64; ++i) map[static_cast<uint8_t>(a[i])] = static_cast<int8_t>(i);
  auto corrupt = [](size_t at) {
    return NewError("illegal base64 data at input byte " + std::to_string(at));
  };

  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;    // sextets in the current quantum
  size_t pos = 0;  // index into text
  // An incomplete quantum is reported at its first character, not at the end of the text.
  size_t quantum_start = 0;
  bool padded = false;
  auto skip_breaks = [&] {
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
  };
  for (;;) {
    skip_breaks();
    if (pos >= text.size()) break;
    char c = text[pos];
    if (c == '=') {
      // Padding: only after 2 or 3 sextets, and it must finish the quantum.
      if (!Padded(enc) || have < 2) return Fail(corrupt(pos));
      // If something other than a second '=' follows, the error points at this first one, but if
      // the text ends here it points at the end: "Zg=x" gives 2 and "Zg=" gives 3.
      size_t eq_at = pos;
      ++pos;
      if (have == 2) {
        skip_breaks();
        if (pos >= text.size()) return Fail(corrupt(text.size()));
        if (text[pos] != '=') return Fail(corrupt(eq_at));
        ++pos;
      }
      skip_breaks();
      // Nothing but line breaks may follow the padding, so two padded texts in a row fail where
      // the second starts.
      if (pos < text.size()) return Fail(corrupt(pos));
      padded = true;
      break;
    }
    int8_t v = map[static_cast<uint8_t>(c)];
    if (v < 0) return Fail(corrupt(pos));
    if (have == 0) quantum_start = pos;
    acc = acc << 6 | static_cast<uint32_t>(v);
    ++pos;
    if (++have == 4) {
      // acc is cleared after each quantum and holds 24 bits here, so the top byte needs no mask.
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8 & 255);
      out += static_cast<char>(acc & 255);
      acc = 0;
      have = 0;
    }
  }
  // A lone sextet, or a short quantum without the padding it needs.
  if (have == 1 || (have > 0 && Padded(enc) && !padded)) return Fail(corrupt(quantum_start));
  // Two sextets are 12 bits for one byte, three are 18 bits for two. The spare low bits are
  // dropped unchecked, so unpadded "Zh" decodes to "f" just as "Zg" does.
  if (have == 2) {
    out += static_cast<char>(acc >> 4);
  } else if (have == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>(acc >> 2 & 255);
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked for, so each call continues where the last one
    // ended.
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r <= 0) {
      std::fputs("quarn: no secure random source\n", stderr);
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string RandomHex(size_t nbytes) {
  return HexEncode(RandomBytes(nbytes));
}

uint64_t RandomBelow(uint64_t n) {
  if (n <= 1) return 0;
  // Rejection sampling: draws in the biased tail are thrown away.
  uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    std::string b = RandomBytes(8);
    uint64_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    if (v < limit) return v % n;
  }
}

}  // namespace quarn::lib::base
