/*
 * Checks the digests, encodings and random functions against fixed values or, for random output,
 * against size and range. Error texts are compared in full, so the byte positions they carry are
 * part of the tested behaviour. The random tests rest on odds so small that a failure points at
 * the code.
 */
#include "lib/base/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn::lib::base {
namespace {

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256("abc").size(), 32u);
  // Fed in pieces across the 64-byte block boundary, then reused.
  std::string msg(200, 'q');
  Sha256Hash h;
  // Ten pieces in, one spans bytes 63 to 69 and so crosses the first block boundary. substr cuts
  // the last piece to the 4 bytes that remain.
  for (size_t i = 0; i < msg.size(); i += 7) h.Update(std::string_view(msg).substr(i, 7));
  EXPECT_EQ(h.Sum(), Sha256(msg));
  h.Update("abc");
  EXPECT_EQ(HexEncode(h.Sum()), Sha256Hex("abc"));
}

TEST(Crypto, HexRoundTripAndGoErrors) {
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(*HexDecode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(HexDecode("0g").error().Message(), "encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(HexDecode("abc").error().Message(), "encoding/hex: odd length hex string");
  // This input is also of odd length, so it shows that the bad byte wins. The byte is not
  // printable, so no quoted character follows.
  EXPECT_EQ(HexDecode("ab\x01").error().Message(), "encoding/hex: invalid byte: U+0001");
}

TEST(Crypto, Base64Variants) {
  struct Case {
    const char* in;
    const char* std_enc;
    const char* raw_url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  // The last case encodes to sextets 62 and 63, the two on which the alphabets differ.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std_enc);
    EXPECT_EQ(Base64Encode(c.in, Base64::RawURL), c.raw_url);
    EXPECT_EQ(*Base64Decode(c.std_enc), c.in);
    EXPECT_EQ(*Base64Decode(c.raw_url, Base64::RawURL), c.in);
  }
  EXPECT_EQ(Base64Encode("fo", Base64::URL), "Zm8=");
  EXPECT_EQ(Base64Encode("fo", Base64::RawStd), "Zm8");
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYmFy\n"), "foobar");  // line breaks are skipped
  struct Bad {
    const char* in;
    Base64 enc;
    const char* err;
  } bad[] = {
      {"Zm9v!", Base64::Std, "illegal base64 data at input byte 4"},
      {"Zg", Base64::Std, "illegal base64 data at input byte 0"},
      {"Zg=", Base64::Std, "illegal base64 data at input byte 3"},
      {"Zg==Zg==", Base64::Std, "illegal base64 data at input byte 4"},
      {"Z", Base64::RawStd, "illegal base64 data at input byte 0"},
      {"Zg==", Base64::RawStd, "illegal base64 data at input byte 2"},
      {"+/8=", Base64::URL, "illegal base64 data at input byte 0"},
  };
  // Position 0 for "Zg" is the start of the unfinished quantum, while 3 for "Zg=" is the end of
  // the text, where the second '=' was due.
  for (const auto& b : bad) EXPECT_EQ(Base64Decode(b.in, b.enc).error().Message(), b.err) << b.in;
}

TEST(Crypto, RandomSources) {
  EXPECT_EQ(RandomBytes(0), "");
  EXPECT_EQ(RandomBytes(33).size(), 33u);
  std::string id = RandomHex(8);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_TRUE(HexDecode(id));
  EXPECT_NE(RandomHex(), RandomHex());
  std::set<uint64_t> seen;
  for (int i = 0; i < 300; ++i) {
    uint64_t v = RandomBelow(3);
    ASSERT_LT(v, 3u);
    seen.insert(v);
  }
  // The chance that 300 draws miss one of three values is about 3 * (2/3)^300, which is
  // negligible.
  EXPECT_EQ(seen.size(), 3u);  // every value shows up
  EXPECT_EQ(RandomBelow(1), 0u);
}

}  // namespace
}  // namespace quarn::lib::base
