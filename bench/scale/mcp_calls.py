#!/usr/bin/env python3
"""Sends N scrape calls at once (of pages that take half a second) to an MCP server on stdio and counts the answers.

Usage: mcp_calls.py N BASE_URL -- COMMAND...   Prints: answered errors seconds
"""
import json
import subprocess
import sys
import time

n = int(sys.argv[1])
base = sys.argv[2]
cmd = sys.argv[sys.argv.index("--") + 1:]
p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def send(msg):
    try:
        p.stdin.write((json.dumps(msg) + "\n").encode())
    except BrokenPipeError:
        pass  # the server is gone; its answers so far are counted below


send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
      "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                 "clientInfo": {"name": "bench", "version": "1"}}})
send({"jsonrpc": "2.0", "method": "notifications/initialized"})
start = time.monotonic()
for i in range(1, n + 1):
    send({"jsonrpc": "2.0", "id": i, "method": "tools/call",
          "params": {"name": "scrape", "arguments": {"url": f"{base}/slow/{i}", "no_cache": True}}})
try:
    p.stdin.flush()
except BrokenPipeError:
    pass
answered, errors = set(), 0
for line in p.stdout:
    msg = json.loads(line)
    if msg.get("id") in (None, 0):
        continue
    answered.add(msg["id"])
    if "error" in msg or msg.get("result", {}).get("isError"):
        errors += 1
    if len(answered) == n:
        break
elapsed = time.monotonic() - start
try:
    p.stdin.close()
except BrokenPipeError:
    pass
rc = p.wait()
print(len(answered), errors, f"{elapsed:.2f}", rc)
