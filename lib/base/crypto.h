// Hashing, encodings and secure randomness.
//
// SHA-256 comes from nettle (its plain hash functions, small enough to link
// into the executable without the weight of a provider framework); hex and
// base64 follow RFC 4648 (fixed error texts
// included). The random functions draw from the kernel's secure generator
// (getrandom) and are safe to call from any thread; if it ever fails the
// program aborts, since nothing sensible can go on without randomness. A
// Sha256Hash is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::lib::base {

// SHA-256 over data fed in pieces.
class Sha256Hash {
 public:
  Sha256Hash();
  void Update(std::string_view data);
  // The 32-byte digest of everything fed so far; the hash starts over.
  std::string Sum();

 private:
  alignas(8) unsigned char state_[128];
};

// The 32-byte digest.
std::string Sha256(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

std::string HexEncode(std::string_view data);
// Upper or lower case digits. Errors: "encoding/hex: invalid byte: U+0067 'g'",
// "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view hex);

enum class Base64 {
  Std,     // RFC 4648 alphabet with "=" padding
  RawStd,  // the same without padding
  URL,     // the URL-safe alphabet ("-", "_") with padding
  RawURL,  // URL-safe without padding
};
std::string Base64Encode(std::string_view data, Base64 enc = Base64::Std);
// Line breaks (\r, \n) are skipped. Errors: "illegal base64 data
// at input byte N".
Result<std::string> Base64Decode(std::string_view text, Base64 enc = Base64::Std);

// n random bytes.
std::string RandomBytes(size_t n);
// 2*nbytes random lower-case hex digits.
std::string RandomHex(size_t nbytes = 16);
// A uniformly drawn integer in [0, n); n must be above 0.
uint64_t RandomBelow(uint64_t n);

}  // namespace quarn::lib::base
