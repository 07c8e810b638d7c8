// A tiny PDF writer for the extraction tests: pages with content streams in
// base-14 Helvetica (font F1, WinAnsi encoding), a correct cross-reference
// table, optionally a CID font (F2, not embedded) of a standard CJK
// character collection, optionally the standard security handler
// (revision 2, 40-bit RC4) with given passwords, and optionally a title in
// the document's information dictionary (unencrypted documents only).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarn::extract::testpdf {

struct Encryption {
  std::string user_password;
  std::string owner_password = "owner";
};

inline std::string md5(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline std::string rc4(const std::string& key, const std::string& data) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (size_t k = 0, i = 0, j = 0; k < out.size(); ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = static_cast<char>(out[k] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// One text line per entry: x, y and the (already escaped) string.
struct Line {
  int x, y;
  std::string text;
};

// text as a PDF string literal's contents: "\\", "(" and ")" escaped.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// Lines of plain text, top down from y, 14 points apart, each escaped.
inline std::vector<Line> plainLines(int x, int y, const std::vector<std::string>& texts) {
  std::vector<Line> out;
  for (const std::string& t : texts) {
    out.push_back({x, y, escaped(t)});
    y -= 14;
  }
  return out;
}

// A CID font of a standard collection, shown through the collection's
// predefined UCS-2 character map (so the codes are UTF-16 units).
struct CIDFont {
  std::string ordering = "Japan1";  // Adobe-Japan1
  std::string cmap = "UniJIS-UCS2-H";
};

// A line in font F2: the UTF-8 text as UTF-16 code units (the Basic
// Multilingual Plane only), in hex.
inline std::string cidLine(int x, int y, const std::string& utf8) {
  std::string hexs;
  char b[5];
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    if (n == 2) cp = c & 0x1F;
    if (n == 3) cp = c & 0x0F;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<size_t>(n);
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(cp));
    hexs += b;
  }
  return "BT /F2 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td <" + hexs +
         "> Tj ET\n";
}

inline std::string textContent(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines)
    s += "BT /F1 11 Tf " + std::to_string(l.x) + " " + std::to_string(l.y) + " Td (" + l.text +
         ") Tj ET\n";
  return s;
}

inline std::string build(const std::vector<std::string>& page_streams,
                         const Encryption* enc = nullptr, const CIDFont* cid = nullptr,
                         const std::string& title = "") {
  static const std::string pad(
      "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
      "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
      32);
  auto padded = [&](const std::string& pw) { return (pw + pad).substr(0, 32); };
  const std::string id = md5("quarn test document");
  const int32_t perms = -4;
  std::string key, o, u;
  if (enc) {
    std::string owner_key = md5(padded(enc->owner_password)).substr(0, 5);
    o = rc4(owner_key, padded(enc->user_password));
    std::string p(4, '\0');
    for (int i = 0; i < 4; ++i)
      p[i] = static_cast<char>((static_cast<uint32_t>(perms) >> (8 * i)) & 255);
    key = md5(padded(enc->user_password) + o + p + id).substr(0, 5);
    u = rc4(key, pad);
  }
  auto objKey = [&](int num) {
    std::string k = key;
    k += static_cast<char>(num & 255);
    k += static_cast<char>((num >> 8) & 255);
    k += static_cast<char>((num >> 16) & 255);
    k += std::string(2, '\0');
    return md5(k).substr(0, 10);
  };

  std::vector<std::string> objs;  // object n is objs[n - 1]
  const int n_pages = static_cast<int>(page_streams.size());
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < n_pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n_pages) + " >>");
  objs.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The CID font's three objects come after the pages.
  const int cid_obj = 4 + 2 * n_pages;
  const std::string fonts =
      "/F1 3 0 R" + (cid ? " /F2 " + std::to_string(cid_obj) + " 0 R" : std::string());
  for (int i = 0; i < n_pages; ++i) {
    int content = 5 + 2 * i;
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " +
                   fonts + " >> >> /Contents " + std::to_string(content) + " 0 R >>");
    std::string data = page_streams[i];
    if (enc) data = rc4(objKey(content), data);
    objs.push_back("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                   "\nendstream");
  }
  if (cid) {
    const std::string name = "/KozMinPr6N-Regular";
    objs.push_back("<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /" + cid->cmap +
                   " /DescendantFonts [" + std::to_string(cid_obj + 1) + " 0 R] >>");
    objs.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont " + name +
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + cid->ordering +
                   ") /Supplement 6 >> /FontDescriptor " + std::to_string(cid_obj + 2) +
                   " 0 R /DW 1000 >>");
    objs.push_back("<< /Type /FontDescriptor /FontName " + name +
                   " /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 880 /Descent -120 "
                   "/CapHeight 700 /StemV 80 >>");
  }
  int encrypt_obj = 0;
  if (enc) {
    objs.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /O <" + hex(o) + "> /U <" + hex(u) +
                   "> /P " + std::to_string(perms) + " >>");
    encrypt_obj = static_cast<int>(objs.size());
  }

  int info_obj = 0;
  if (!title.empty() && !enc) {
    objs.push_back("<< /Title (" + escaped(title) + ") >>");
    info_obj = static_cast<int>(objs.size());
  }

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R";
  if (enc) out += " /Encrypt " + std::to_string(encrypt_obj) + " 0 R";
  if (info_obj) out += " /Info " + std::to_string(info_obj) + " 0 R";
  out += " /ID [<" + hex(id) + "> <" + hex(id) + ">] >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

}  // namespace quarn::extract::testpdf
