// The HTML layer in one include: DOM, parser, serialiser, selectors and
// the selection layer.
#pragma once

#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
