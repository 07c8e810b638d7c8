// Character encodings by the WHATWG Encoding Standard: labels, byte-order
// marks, the HTML meta prescan, and decoders to UTF-8.
//
// Every decoder follows the standard's decoder algorithm; the single-byte
// encodings, Big5, EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR, gbk and gb18030
// look code points up in the standard's own indexes, generated into tables
// by tools/gen_tables.py. Malformed input decodes to U+FFFD, never to an
// error. Decode takes a whole input: bytes cut at its end decode as the
// standard decodes them at the end of the stream.
//
// Thread safety: every function is safe to call concurrently.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::lib::charset {

// The canonical name ("utf-8", "windows-1252", "shift_jis", "utf-16le",
// "replacement") for an encoding label, after trimming ASCII white space
// and ignoring case; "" for an unknown label.
std::string_view Lookup(std::string_view label);

// The encoding named by a byte-order mark at the start of bytes ("utf-8",
// "utf-16le", "utf-16be") and the mark's length; "" and 0 when none.
std::string_view DetectBOM(std::string_view bytes, size_t* bom_length = nullptr);

// The encoding declared by a <meta> in the first 1024 bytes, by the HTML
// standard's prescan (UTF-16 labels give "utf-8", x-user-defined gives
// "windows-1252"); "" when none.
std::string_view Prescan(std::string_view bytes);

// The encoding declared by the first <meta> of the whole document that the
// HTML parser meets as an element (the content of script, style, title,
// textarea and the other raw-text elements is text, not markup), read as
// the prescan reads one; "" when none. This is the declaration on which
// the parser's "change the encoding" step acts, wherever it stands.
std::string_view DocumentMeta(std::string_view bytes);

// The encoding named by the charset parameter of a Content-Type value; ""
// when there is none, it is unknown or the value is malformed.
std::string_view FromContentType(std::string_view content_type);

struct Sniffed {
  std::string_view name;  // canonical encoding name
  bool certain = false;   // from a BOM or the Content-Type
  bool declared = false;  // from a <meta> that the prescan found
};

// Determines a page's encoding in the HTML standard's order: BOM, the
// Content-Type charset, the meta prescan, UTF-8 when the first 1024 bytes
// hold high bytes and are valid UTF-8, else windows-1252.
Sniffed Sniff(std::string_view body, std::string_view content_type);

// Decodes bytes in the named encoding (a canonical name or any label) to
// UTF-8. A leading BOM of the encoding is kept as U+FEFF. Fails only for an
// unknown encoding.
Result<std::string> Decode(std::string_view encoding, std::string_view bytes);

// True when s is valid UTF-8 (no surrogates, overlong forms or code points
// above U+10FFFF).
bool ValidUTF8(std::string_view s);

}  // namespace quarn::lib::charset
