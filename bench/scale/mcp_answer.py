#!/usr/bin/env python3
"""Sends one scrape call of N URLs to an MCP server on stdio and measures its answer.

Usage: mcp_answer.py N BASE_URL -- COMMAND...
Prints: answer-bytes pages pages-with-text warnings seconds
"""
import json
import sys
import time

import mcp_stdio

n = int(sys.argv[1])
base = sys.argv[2]
cmd = sys.argv[sys.argv.index("--") + 1:]
session = mcp_stdio.Session(cmd)
p = session.proc
send = session.send
start = time.monotonic()
urls = [f"{base}/text/{k}" for k in range(1, n + 1)]
send({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
      "params": {"name": "scrape", "arguments": {"urls": urls, "no_cache": True}}})
line = p.stdout.readline()
elapsed = time.monotonic() - start
p.stdin.close()
p.wait()
result = json.loads(line).get("result", {})
out = result.get("structuredContent", {})
pages = out.get("results", [])
with_text = sum(1 for r in pages if r.get("markdown"))
print(len(line), len(pages), with_text, len(out.get("warnings") or []), f"{elapsed:.2f}")
