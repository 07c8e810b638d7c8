// Page-builder shortcodes left in a page's text.
//
// A site whose builder plugin is off (or whose export skipped it) shows its
// layout's shortcodes as text: "[vc_row type="full_width_background"]",
// "[/vc_column_text]", "[et_pb_section fb_built="1"]". They are markup, not
// the page's words. A shortcode is a bracketed lower-case name of letters,
// digits and '_' (a slash before it for a closing one), with attributes
// written name="value" after it; a name is taken as a shortcode where the
// page closes it or gives it attributes somewhere, and so is every name of
// its family (the same letters before its first '_', as vc_ in vc_row and
// vc_empty_space) that has a '_'. Other bracketed words ("[1]", "[edit]",
// a lone "[work_mem]") stay. Text inside pre, code, script, style and
// textarea is not read.
//
// The functions keep no state and are safe to call concurrently on separate
// documents.
#pragma once

#include "lib/html/dom.h"

namespace quarn::extract {

// Takes the shortcodes out of the page's text nodes, keeping the text
// between an opening and a closing one; true when a text changed.
bool dropShortcodesIn(lib::html::Document& doc);

}  // namespace quarn::extract
