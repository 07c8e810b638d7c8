#!/bin/sh
# Runs the MCP interoperability suite: against the test server given as $1,
# or, with "--quarn PATH [FILE]", against `PATH mcp serve` (FILE: the
# suite to run, quarn.test.mjs unless given).
# Exits 77 (skipped) when node or the pinned SDK is not installed.
dir=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP: node is not installed; the MCP interoperability tests need Node.js"
  exit 77
fi
if [ ! -d "$dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "SKIP: $dir/node_modules is missing; run scripts/install-deps (npm ci in tests/interop)"
  exit 77
fi
if [ "$1" = "--quarn" ]; then
  QUARN_BINARY="$2" exec node --test "$dir/${3:-quarn.test.mjs}"
fi
QUARN_MCP_TESTSERVER="$1" exec node --test "$dir/interop.test.mjs"
