#!/usr/bin/env python3
"""Sends CALLS scrape calls at once, each of URLS distinct 20 MB text pages, to an MCP server on stdio.

Usage: mcp_many.py CALLS URLS BASE_URL -- COMMAND...
Prints: answered errors pages pages-with-text warnings seconds
"""
import json
import sys
import time

import mcp_stdio

calls, per = int(sys.argv[1]), int(sys.argv[2])
base = sys.argv[3]
cmd = sys.argv[sys.argv.index("--") + 1:]
session = mcp_stdio.Session(cmd)
p = session.proc
send = session.send
start = time.monotonic()
for c in range(1, calls + 1):
    urls = [f"{base}/text/{c * 100 + k}" for k in range(per)]
    send({"jsonrpc": "2.0", "id": c, "method": "tools/call",
          "params": {"name": "scrape", "arguments": {"urls": urls, "no_cache": True}}})
answered, errors, pages, with_text, warnings = set(), 0, 0, 0, 0
for line in p.stdout:
    msg = json.loads(line)
    if msg.get("id") in (None, 0):
        continue
    answered.add(msg["id"])
    result = msg.get("result", {})
    if "error" in msg or result.get("isError"):
        errors += 1
    out = result.get("structuredContent", {})
    pages += len(out.get("results", []))
    with_text += sum(1 for r in out.get("results", []) if r.get("markdown"))
    warnings += len(out.get("warnings") or [])
    if len(answered) == calls:
        break
elapsed = time.monotonic() - start
p.stdin.close()
p.wait()
print(len(answered), errors, pages, with_text, warnings, f"{elapsed:.2f}")
