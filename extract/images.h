// Lazy-loaded images and inline data-URI images.
//
// fixLazyImages promotes a lazy-loading address into src when src is empty
// or a known placeholder; stripDataURIs replaces data: image sources by the
// lazy address or by "omitted" with an alt text that says what was
// removed. Both keep no state and are safe to call concurrently on separate
// inputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/html/dom.h"

namespace quarn::extract {

// Stops once ctx ends, with part of the images done.
void fixLazyImages(lib::html::Document& doc, const Context& ctx = {});

// The first usable lazy-loading address of an img, or "".
std::string lazySource(const lib::html::Node* img);

// The address of the first candidate of a srcset value.
std::string firstSrcsetCandidate(std::string_view value);

std::string stripDataURIs(std::string_view html);
// The same on a parsed page, in place; true when an image changed.
bool stripDataURIsIn(lib::html::Document& doc);

// The media type and the estimated decoded size of a data URI.
std::pair<std::string, int64_t> dataURIInfo(std::string_view uri);

}  // namespace quarn::extract
