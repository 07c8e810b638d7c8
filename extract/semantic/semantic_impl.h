// The built-in selectors of the semantic extractor's source files.
//
// Thread safety: a built-in selector is compiled once under its
// function-local static and only read after, so several pages may be pruned
// on several threads at once.
#pragma once

#include "lib/html/selector.h"

// A built-in selector, compiled once at its first use.
#define QUARN_SEL(text)                                                                         \
  ([]() -> const ::quarn::lib::html::Selector& {                                                \
    static const ::quarn::lib::html::Selector compiled = ::quarn::lib::html::MustCompile(text); \
    return compiled;                                                                            \
  }())
