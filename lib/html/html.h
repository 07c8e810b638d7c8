// The HTML layer in one include: DOM, parser, serialiser, selectors and
// the selection layer.
//
// Thread safety: as each of these headers says: a Document belongs to one
// thread at a time, Selectors are immutable and may be shared.
#pragma once

#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
