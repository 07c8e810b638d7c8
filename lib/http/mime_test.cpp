/*
 * Checks both halves of the media type code through tables of input and expected result. Parse
 * errors are compared by their exact text, so rewording a message breaks these tests. The sniffing
 * cases pair signatures with near misses, and the last check pins the 512-byte limit.
 */
#include "lib/http/mime.h"

#include <gtest/gtest.h>

namespace quarn::lib::http {
namespace {

TEST(ParseMediaType, TypesParamsAndErrors) {
  auto a = ParseMediaType("Application/PDF; Charset=\"UTF-8\"");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, "application/pdf");
  // The name is folded to lower case but the value keeps its case and loses its quotes.
  EXPECT_EQ(a->params.at("charset"), "UTF-8");
  // Covers blanks around the type and a semicolon with nothing after it.
  auto b = ParseMediaType(" text/html ;charset=utf-8; ");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "text/html");
  EXPECT_EQ(b->params.at("charset"), "utf-8");
  EXPECT_TRUE(ParseMediaType("text"));
  struct {
    const char* in;
    const char* want;
  } bad[] = {
      {"", "mime: no media type"},
      {"text html", "mime: expected slash after first token"},
      {"text/", "mime: expected token after slash"},
      {"text/html x", "mime: unexpected content after media subtype"},
      {"text/html; charset", "mime: invalid media parameter"},
      {"text/html; charset=\"utf-8", "mime: invalid media parameter"},
      {"text/html; a=1; A=2", "mime: duplicate parameter name"},
  };
  for (auto& c : bad) {
    auto r = ParseMediaType(c.in);
    // ASSERT rather than EXPECT, so the test stops before error() is called on a successful
    // result.
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
  }
}

TEST(DetectContentType, Signatures) {
  using namespace std::string_literals;
  struct {
    // A std::string, not a C string, so inputs can hold nulls. Those literals need the s suffix:
    // without it the RIFF case would end after "RIFF\x10", at the first null.
    std::string in;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"  \n<!doctype html><p>x", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no terminating byte
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%PDF", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"plain text\n", "text/plain; charset=utf-8"},
      {"bin\x01ary"s, "application/octet-stream"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
  };
  for (auto& c : cases) EXPECT_EQ(DetectContentType(c.in), c.want) << c.in;
  // Only the first 512 bytes count.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + "\x01"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace quarn::lib::http
