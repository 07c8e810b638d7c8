// The MCP test server (testserver.cpp) against the official TypeScript SDK
// client, plus a raw line client for what the SDK does not show: version
// fallback, end of input and termination by signal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ErrorCode, McpError } from "@modelcontextprotocol/sdk/types.js";

const server = process.env.QUARN_MCP_TESTSERVER;
if (!server) throw new Error("QUARN_MCP_TESTSERVER must name the test server executable");

async function connect() {
  const transport = new StdioClientTransport({ command: server, args: [], stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (d) => (stderr += d));
  const client = new Client({ name: "quarn-interop", version: "1.0.0" });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// Polls until cond() holds or ten seconds pass.
async function eventually(cond) {
  for (let i = 0; i < 1000 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
  return cond();
}

test("SDK client: initialize, list tools, call tools", async (t) => {
  const { client, stderr } = await connect();
  t.after(() => client.close());

  assert.deepEqual(client.getServerVersion(), { name: "quarn-interop", version: "0.0.1" });
  assert.equal(client.getInstructions(), "Test server: echo and slow.");
  assert.deepEqual(client.getServerCapabilities(), { logging: {}, tools: { listChanged: true } });

  // The SDK checks the listing with its own schemas and compiles every
  // output schema; the calls below are then validated against them.
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((x) => x.name),
    ["echo", "slow"],
  );
  const echo = tools[0];
  assert.deepEqual(echo.annotations, { openWorldHint: true, readOnlyHint: true });
  assert.deepEqual(tools[1].annotations, { openWorldHint: false });
  assert.equal(echo.inputSchema.properties.times.description, "how many times to repeat the text");
  assert.deepEqual(echo.inputSchema.required, ["text"]);
  assert.deepEqual(echo.inputSchema.properties.note.type, ["null", "object"]);

  await t.test("call with every field shape", async () => {
    const r = await client.callTool({
      name: "echo",
      arguments: { text: "a<b", times: 2.0, upper: true, tags: ["x", "yy"], note: { author: "me", stars: 0 } },
    });
    assert.equal(r.isError, undefined);
    const want = {
      text: "A<BA<B",
      times: 2,
      tags: ["x", "yy"],
      lengths: { x: 1, yy: 2 },
      note: { author: "me", stars: 0 },
      warnings: null,
    };
    assert.deepEqual(r.structuredContent, want);
    assert.equal(r.content.length, 1);
    assert.equal(r.content[0].type, "text");
    assert.deepEqual(JSON.parse(r.content[0].text), want);
    assert.match(r.content[0].text, /\\u003c/);
  });

  await t.test("validation errors are tool errors", async () => {
    const cases = [
      [{}, 'validating "arguments": validating root: required: missing properties: ["text"]'],
      [{ text: "x", extra: 1 }, 'validating "arguments": validating root: unexpected additional properties ["extra"]'],
      [
        { text: "x", times: "2" },
        'validating "arguments": validating /properties/times: type: 2 has type "string", want "integer"',
      ],
      [{ text: "" }, "[validation] text is required"],
    ];
    for (const [args, text] of cases) {
      const r = await client.callTool({ name: "echo", arguments: args });
      assert.equal(r.isError, true, JSON.stringify(args));
      assert.deepEqual(r.content, [{ type: "text", text }]);
    }
  });

  await t.test("unknown tool is a protocol error", async () => {
    await assert.rejects(client.callTool({ name: "nope", arguments: {} }), (e) => {
      assert.ok(e instanceof McpError);
      assert.equal(e.code, ErrorCode.InvalidParams);
      assert.match(e.message, /unknown tool "nope"/);
      return true;
    });
  });

  await t.test("aborting a call cancels it on the server, which does not answer it", async () => {
    const clientErrors = [];
    client.onerror = (e) => clientErrors.push(String(e));
    t.after(() => (client.onerror = undefined));
    const ac = new AbortController();
    const pending = client.callTool({ name: "slow", arguments: {} }, undefined, { signal: ac.signal });
    assert.ok(await eventually(() => stderr().includes("slow: started")));
    ac.abort("enough");
    await assert.rejects(pending);
    assert.ok(await eventually(() => stderr().includes("slow: cancelled: context canceled")), stderr());
    // The session goes on, and the cancelled call's answer never came (the
    // SDK reports one as a response for an unknown message ID).
    const r = await client.callTool({ name: "slow", arguments: { ms: 10 } });
    assert.deepEqual(r.structuredContent, { status: "done" });
    assert.deepEqual(clientErrors, []);
  });

  await t.test("a request time-out cancels the call too", async () => {
    const before = stderr().split("slow: cancelled").length;
    await assert.rejects(client.callTool({ name: "slow", arguments: {} }, undefined, { timeout: 200 }), (e) => {
      assert.equal(e.code, ErrorCode.RequestTimeout);
      return true;
    });
    assert.ok(await eventually(() => stderr().split("slow: cancelled").length > before));
  });
});

// A raw client: writes lines, collects answer lines, reports the exit.
function rawServer() {
  const child = spawn(server, [], { stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  const waiters = [];
  let buf = "";
  child.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      lines.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
      while (waiters.length && lines.length) waiters.shift()(lines.shift());
    }
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const closed = new Promise((resolve) => child.on("close", resolve)); // its output read to the end
  return {
    child,
    exited,
    closed,
    unread: () => lines.length + buf.length,
    send: (msg) => child.stdin.write(JSON.stringify(msg) + "\n"),
    next: () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiters.push(r))),
  };
}

const init = (version) => ({
  jsonrpc: "2.0",
  id: 1,
  method: "initialize",
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "raw", version: "0" } },
});

test("raw client: an unknown version gets the newest; end of input exits 0", async () => {
  const s = rawServer();
  s.send(init("2024-10-07"));
  const r = await s.next();
  assert.equal(r.result.protocolVersion, "2025-11-25");
  s.send({ jsonrpc: "2.0", method: "notifications/initialized" });
  // A call still running at end of input is cancelled, and nothing is
  // written after the input ended: the client has gone.
  s.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "slow", arguments: { ms: 5000 } } });
  s.send({ jsonrpc: "2.0", id: 3, method: "ping" });
  assert.deepEqual(await s.next(), { jsonrpc: "2.0", id: 3, result: {} });
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  await s.closed;
  assert.equal(s.unread(), 0);
});

// `slow` without ms waits until cancelled, so only a cancelled call lets
// the server exit.
test("raw client: SIGTERM cancels running calls and exits 6", async () => {
  const s = rawServer();
  s.send(init("2025-06-18"));
  assert.equal((await s.next()).result.protocolVersion, "2025-06-18");
  s.send({ jsonrpc: "2.0", method: "notifications/initialized" });
  s.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "slow", arguments: {} } });
  s.send({ jsonrpc: "2.0", id: 3, method: "ping" });
  assert.deepEqual(await s.next(), { jsonrpc: "2.0", id: 3, result: {} });
  s.child.kill("SIGTERM");
  const answer = await s.next();
  assert.equal(answer.id, 2);
  assert.equal(answer.result.isError, true);
  assert.equal(answer.result.content[0].text, "[cancelled] slow: context canceled");
  assert.deepEqual(await s.exited, { code: 6, signal: null });
});
