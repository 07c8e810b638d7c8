// `quarn mcp serve` against the official TypeScript SDK client: the tool
// listing (the SDK checks our schemas), scrape against a loopback site, tag
// on temporary stores, validation errors, cancellation, end of input and
// termination by signal. Every store lives in a temporary home folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import http from "node:http";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import { quarn, tempHome, quarnEnv, connectQuarn } from "./child.mjs";

const article = `<!doctype html><html><head><title>Field Notes</title></head><body>
<article><h1>Field Notes</h1>
<p>The river rose three feet overnight and the ferry stopped running before dawn, so the
market traders crossed by the old stone bridge further upstream, carrying their baskets.</p>
<p>By noon the water had fallen again and the ferry resumed its crossings, although the
landing stage on the north bank stayed under a hand's width of brown water all afternoon.</p>
</article></body></html>`;

// A long page: about 800 KB of text, so that eight of them, each in the
// answer twice, pass the 10 MiB a message the SDK's stdio client reads.
// The index links to eight of them.
function bigPage(name) {
  if (name === "") {
    const links = Array.from({ length: 8 }, (_, k) => `<li><a href="/big/${k}">part ${k}</a></li>`).join("");
    return `<!doctype html><html><head><title>Parts</title></head><body><article><h1>Parts</h1>
<p>The whole account, in eight long parts written out one after another.</p><ul>${links}</ul></article></body></html>`;
  }
  const line = `<p>Part ${name}: the ferry "crossed" the river again in the evening, carrying baskets & crates.</p>\n`;
  return `<!doctype html><html><head><title>Part ${name}</title></head><body><article><h1>Part ${name}</h1>
${line.repeat(Math.ceil(800000 / line.length))}</article></body></html>`;
}

let home;
let site;
let base;
const stalled = []; // requests to /stall, answered never; closed when the client goes away

before(async () => {
  home = tempHome();
  site = http.createServer((req, res) => {
    if (req.url === "/article") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(article);
    } else if (req.url.startsWith("/search?")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ results: [{ title: "Notes", url: `${base}/article`, content: "a snippet" }] }));
    } else if (req.url === "/stall") {
      stalled.push(req);
    } else if (req.url.startsWith("/big/")) {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(bigPage(req.url.slice(5)));
    } else {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
    }
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${site.address().port}`;
});

after(() => {
  site.closeAllConnections();
  site.close();
  home.remove();
});

const env = (extra) => quarnEnv(home, extra);
const connect = (extraEnv) => connectQuarn(home, extraEnv);

async function eventually(cond) {
  for (let i = 0; i < 1000 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
  return cond();
}

const text = (r) => r.content[0].text;

test("quarn mcp serve with the SDK client", async (t) => {
  const { client, stderr } = await connect();
  t.after(() => client.close());

  assert.equal(client.getServerVersion().name, "quarn");
  assert.match(client.getInstructions(), /^quarn provides six research and bookmark tools: search \(web search\)/);
  assert.ok(!client.getInstructions().endsWith("\n"));

  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((x) => [x.name, x]));
  assert.ok(byName.scrape && byName.tag, tools.map((x) => x.name).join(","));
  assert.deepEqual(byName.scrape.annotations, { openWorldHint: true, readOnlyHint: true });
  assert.deepEqual(byName.tag.annotations, { openWorldHint: false });
  assert.deepEqual(byName.tag.inputSchema.required, ["operation"]);
  assert.deepEqual(byName.tag.inputSchema.properties.limit.type, ["null", "integer"]);
  assert.equal(byName.scrape.inputSchema.required, undefined);
  assert.match(byName.scrape.description, / Errors carry a machine-readable prefix: /);

  await t.test("scrape a loopback page and a batch", async () => {
    const one = await client.callTool({ name: "scrape", arguments: { url: `${base}/article`, tag: "rivers" } });
    assert.equal(one.isError, undefined, text(one));
    const page = one.structuredContent.results[0];
    assert.equal(page.title, "Field Notes");
    assert.match(page.markdown, /stone bridge/);
    assert.deepEqual(JSON.parse(text(one)), one.structuredContent);

    const batch = await client.callTool({
      name: "scrape",
      arguments: { urls: [`${base}/article`, `${base}/missing`], max_chars: 12, concurrency: 2 },
    });
    assert.equal(batch.isError, undefined, text(batch));
    const [ok, missing] = batch.structuredContent.results;
    assert.match(ok.markdown, /\n\n\[truncated\]$/);
    assert.equal(missing.url, `${base}/missing`);
    assert.match(missing.error, /^\[not_found\] scrape failed: HTTP 404 /);
    assert.equal(missing.title, "");
  });

  await t.test("search a loopback SearXNG and scrape its results", async () => {
    assert.match(byName.search.inputSchema.properties.backend.description, /^search backend: auto, /);
    const r = await client.callTool({
      name: "search",
      arguments: { query: "floods", backend: "searxng", searxng_url: base, scrape: true, trim: true },
    });
    assert.equal(r.isError, undefined, text(r));
    const [hit] = r.structuredContent.results;
    assert.equal(hit.title, "Notes");
    assert.match(hit.content, /stone bridge/);
    const missing = await client.callTool({ name: "search", arguments: { backend: "searxng" } });
    assert.equal(missing.isError, true);
    assert.match(text(missing), /^\[validation\] .*missing properties: \["query"\]/);
  });

  await t.test("tag add, show, list and remove", async () => {
    const call = async (args) => client.callTool({ name: "tag", arguments: args });
    const add = await call({ operation: "add", tag: "rivers", urls: [`${base}/other`] });
    assert.deepEqual(add.structuredContent, {
      tag: "rivers",
      tagged: [`${base}/other`],
      not_cached: [`${base}/other`],
    });
    const show = await call({ operation: "show", tag: "rivers" });
    assert.equal(show.structuredContent.entries, 2);
    assert.equal(show.structuredContent.cached, 1);
    const titles = show.structuredContent.pages.map((p) => p.title ?? "");
    assert.ok(titles.includes("Field Notes"), JSON.stringify(show.structuredContent));
    const list = await call({ operation: "list" });
    assert.deepEqual(list.structuredContent.tags.map((x) => x.name), ["rivers"]);
    const rm = await call({ operation: "remove", tag: "rivers" });
    assert.deepEqual(rm.structuredContent, { tag: "rivers", removed: 2 });
    const again = await call({ operation: "remove", tag: "rivers" });
    assert.equal(again.isError, true);
    assert.equal(text(again), '[not_found] nothing removed: "rivers" holds no such entries');
  });

  await t.test("bad arguments are tool errors and the server keeps serving", async () => {
    const cases = [
      ["scrape", { url: 5 }, /^\[validation\] validating "arguments": /],
      ["scrape", { url: `${base}/article`, extra: true }, /^\[validation\] validating "arguments": .*additional properties/],
      ["tag", {}, /^\[validation\] validating "arguments": .*missing properties: \["operation"\]/],
      ["tag", { operation: "show", limit: "3" }, /^\[validation\] validating "arguments": /],
      ["tag", { operation: "bogus" }, /^\[validation\] unknown operation "bogus"/],
      ["scrape", { url: `${base}/article`, urls: [`${base}/article`] }, /^\[validation\] provide exactly one of url or urls$/],
      ["tag", { operation: "Delete", tag: "x" }, /^\[validation\] unknown operation "Delete"/],
      ["tag", { operation: "add", tag: "x", urls: Array(101).fill(`${base}/article`) }, /^\[validation\] urls holds 101 URLs, at most 100 are taken$/],
      // A lone surrogate is refused, not stored as U+FFFD; a URL as long as no URL list's line may be.
      ["tag", { operation: "add", tag: "a\ud800b", urls: [`${base}/article`] }, /^\[validation\] validating "arguments": \/tag: text that is not valid UTF-8/],
      ["tag", { operation: "add", tag: "x", urls: [`${base}/${"a".repeat(70000)}`] }, /^\[validation\] bookmark URL must not exceed 65535 bytes$/],
    ];
    for (const [name, args, want] of cases) {
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.isError, true, JSON.stringify(args));
      assert.match(text(r), want);
    }
    const ok = await client.callTool({ name: "tag", arguments: { operation: "list" } });
    assert.equal(ok.isError, undefined);
  });

  await t.test("aborting a slow scrape cancels its fetch and gets no answer", async () => {
    const clientErrors = [];
    client.onerror = (e) => clientErrors.push(String(e));
    const ac = new AbortController();
    const n = stalled.length;
    const pending = client.callTool(
      { name: "scrape", arguments: { url: `${base}/stall`, no_cache: true } },
      undefined,
      { signal: ac.signal },
    );
    assert.ok(await eventually(() => stalled.length > n), stderr());
    const req = stalled[stalled.length - 1];
    const closed = new Promise((r) => req.socket.once("close", r));
    ac.abort("enough");
    await assert.rejects(pending);
    await closed; // the server dropped the fetch
    const r = await client.callTool({ name: "tag", arguments: { operation: "list" } });
    assert.equal(r.isError, undefined);
    assert.deepEqual(clientErrors, []); // no answer for the cancelled id
    client.onerror = undefined;
  });
});

test("an answer past the client's read buffer comes cut, and the session goes on", async (t) => {
  const { client, stderr } = await connect();
  t.after(() => client.close());
  const limit = /^\[validation\] answer size limit of 8 MiB reached: the text of (\d+) pages? was left out \(ask for fewer pages or set max_chars\): (.*)$/;
  const cutOf = (pages, warnings) => {
    const left = pages.filter((p) => p.markdown === "").map((p) => p.url);
    assert.ok(left.length > 0 && left.length < pages.length, JSON.stringify(left));
    const m = (warnings ?? []).at(-1)?.match(limit);
    assert.ok(m, JSON.stringify(warnings));
    assert.equal(Number(m[1]), left.length);
    assert.deepEqual(m[2].split(", "), left);
    // The parts before the first one cut keep their whole text.
    for (const p of pages.slice(0, pages.findIndex((x) => x.markdown === ""))) {
      if (p.title !== "Parts") assert.ok(p.markdown.length > 700000, p.url);
    }
  };

  const urls = Array.from({ length: 8 }, (_, k) => `${base}/big/${k}`);
  const scraped = await client.callTool({ name: "scrape", arguments: { urls, no_cache: true } }, undefined, { timeout: 120000 });
  assert.equal(scraped.isError, undefined, text(scraped));
  assert.equal(scraped.structuredContent.results.length, 8);
  cutOf(scraped.structuredContent.results, scraped.structuredContent.warnings);
  assert.deepEqual(JSON.parse(text(scraped)), scraped.structuredContent);

  const crawled = await client.callTool({ name: "crawl", arguments: { url: `${base}/big/`, max_pages: 9, no_cache: true } }, undefined, { timeout: 120000 });
  assert.equal(crawled.isError, undefined, text(crawled));
  assert.equal(crawled.structuredContent.pages.length, 9);
  cutOf(crawled.structuredContent.pages, crawled.structuredContent.warnings);

  // The same session answers the next call.
  const next = await client.callTool({ name: "tag", arguments: { operation: "list" } });
  assert.equal(next.isError, undefined, stderr());
});

test("a server whose configuration is invalid tells the client why", async () => {
  await assert.rejects(connect({ QUARN_LIMIT: "0" }), (e) => {
    assert.ok(e instanceof McpError, String(e));
    assert.match(e.message, /invalid configuration:\nQUARN_LIMIT: must be a positive integer/);
    return true;
  });
});

// A raw line client for the process's exit.
function rawServe() {
  const child = spawn(quarn, ["mcp", "serve"], { stdio: ["pipe", "pipe", "pipe"], env: env() });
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

const init = {
  jsonrpc: "2.0",
  id: 1,
  method: "initialize",
  params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw", version: "0" } },
};

test("end of input ends quarn mcp serve with exit code 0", async () => {
  const s = rawServe();
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
});

// A raw session whose call 2, a scrape of a host that never answers, is
// being fetched.
async function stalledScrape() {
  const s = rawServe();
  s.send(init);
  await s.next();
  s.send({ jsonrpc: "2.0", method: "notifications/initialized" });
  const n = stalled.length;
  s.send({
    jsonrpc: "2.0",
    id: 2,
    method: "tools/call",
    params: { name: "scrape", arguments: { url: `${base}/stall`, no_cache: true } },
  });
  assert.ok(await eventually(() => stalled.length > n));
  return s;
}

test("end of input cancels the calls in flight: quarn exits 0 at once and writes nothing more", async () => {
  const s = await stalledScrape();
  const dropped = new Promise((r) => stalled[stalled.length - 1].socket.once("close", r));
  const start = Date.now();
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  const seconds = (Date.now() - start) / 1000;
  // Long before the fetch's own 30-second deadline would have ended it.
  assert.ok(seconds < 15, `exited ${seconds} s after its input ended`);
  await dropped; // the fetch was given up
  await s.closed;
  assert.equal(s.unread(), 0);
});

test("malformed lines and unknown methods get JSON-RPC errors", async () => {
  const s = rawServe();
  s.send(init);
  assert.equal((await s.next()).result.serverInfo.name, "quarn");
  s.child.stdin.write("{not json\n");
  assert.equal((await s.next()).error.code, -32700);
  s.send({ jsonrpc: "2.0", id: 2, method: "no/such" });
  assert.equal((await s.next()).error.code, -32601);
  s.send({ jsonrpc: "2.0", id: 3, method: "ping" });
  assert.deepEqual(await s.next(), { jsonrpc: "2.0", id: 3, result: {} });
  // Arguments that are no object are a validation error like any other.
  s.send({ jsonrpc: "2.0", method: "notifications/initialized" });
  let id = 10;
  for (const args of [[], ["x"], "x", 5, true]) {
    s.send({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "tag", arguments: args } });
    const answer = await s.next();
    assert.equal(answer.id, id++);
    assert.equal(answer.result.isError, true, JSON.stringify(args));
    assert.match(answer.result.content[0].text, /^\[validation\] validating "arguments": unmarshaling arguments: .* is not an object$/);
  }
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
});

test("SIGTERM during a slow scrape cancels it and exits 6", async () => {
  const s = await stalledScrape();
  s.child.kill("SIGTERM");
  const answer = await s.next();
  assert.equal(answer.id, 2);
  assert.equal(answer.result.isError, true);
  assert.match(answer.result.content[0].text, /^\[cancelled\] scrape failed: /);
  assert.deepEqual(await s.exited, { code: 6, signal: null });
});

test("search tool: automatic, federated and random selection over fake backends", async (t) => {
  // A degoog instance that is down (every answer 500).
  const degoog = http.createServer((req, res) => {
    res.writeHead(500, { "content-type": "text/plain" });
    res.end("down");
  });
  await new Promise((r) => degoog.listen(0, "127.0.0.1", r));
  t.after(() => degoog.close());
  const { client } = await connect({
    QUARN_DEGOOG_URL: `http://127.0.0.1:${degoog.address().port}`,
    QUARN_SEARXNG_URL: base,
    QUARN_SEARCH_ORDER: "degoog,searxng",
  });
  t.after(() => client.close());
  const search = async (args) => client.callTool({ name: "search", arguments: { query: "floods", ...args } });

  const chain = await search({});
  assert.equal(chain.isError, undefined, text(chain));
  assert.equal(chain.structuredContent.backend, "searxng");
  assert.deepEqual(Object.keys(chain.structuredContent.errors), ["degoog"]);
  assert.equal(chain.structuredContent.results[0].url, `${base}/article`);

  const multi = await search({ multi: ["searxng", " degoog", "searxng"] });
  assert.equal(multi.isError, undefined, text(multi));
  assert.equal(multi.structuredContent.backend, undefined);
  assert.match(multi.structuredContent.errors.degoog, /500/);
  assert.deepEqual(multi.structuredContent.results[0].backends, ["searxng"]);

  const random = await search({ random: ["degoog", "searxng"] });
  assert.equal(random.isError, undefined, text(random));
  assert.equal(random.structuredContent.backend, "searxng");

  const cases = [
    [{ multi: ["degoog"], random: ["searxng"] }, /^\[validation\] multi and random are mutually exclusive$/],
    [{ random: ["searxng"], backend: "searxng" }, /^\[validation\] random and backend are mutually exclusive$/],
    [{ multi: ["degoog"] }, /^\[upstream\] search failed: /],
    [{ backend: "brave" }, /^\[precondition\] brave: API key not set/],
    [{ backend: "nosuch" }, /^\[validation\] unknown search backend "nosuch"/],
  ];
  for (const [args, want] of cases) {
    const r = await search(args);
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.match(text(r), want);
  }
});
