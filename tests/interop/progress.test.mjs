// A crawl that runs longer than the SDK client's default request time-out
// (60 s) over a slow loopback site: the client resets its time-out on each
// progress notification, so the call lives until its result.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { tempHome, connectQuarn } from "./child.mjs";

// A chain of pages, each linking to the next and answered after a pause, so
// that the crawl fetches them one after the other.
const pages = 14;
const pauseMs = 5000;

let home;
let site;
let base;
const timers = new Set();

function page(i) {
  const next = i + 1 < pages ? `<p>Read on in <a href="/c/${i + 1}">part ${i + 1}</a>.</p>` : "";
  return `<!doctype html><html><head><title>Part ${i}</title></head><body><article>
<h1>Part ${i}</h1>
<p>The ferry kept its slow crossings all through the long wet season, and every part of
this account follows one more of them from the south bank to the north.</p>${next}
</article></body></html>`;
}

before(async () => {
  home = tempHome();
  site = http.createServer((req, res) => {
    const m = /^\/c\/(\d+)$/.exec(req.url);
    if (!m || Number(m[1]) >= pages) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
      return;
    }
    const t = setTimeout(() => {
      timers.delete(t);
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(page(Number(m[1])));
    }, pauseMs);
    timers.add(t);
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${site.address().port}`;
});

after(() => {
  for (const t of timers) clearTimeout(t);
  site.closeAllConnections();
  site.close();
  home.remove();
});

test("a crawl longer than the request time-out lives on its progress", async (t) => {
  const { client, stderr } = await connectQuarn(home);
  t.after(() => client.close());
  const clientErrors = [];
  client.onerror = (e) => clientErrors.push(String(e));

  const notes = [];
  const started = Date.now();
  const r = await client.callTool(
    { name: "crawl", arguments: { url: `${base}/c/0`, depth: pages, max_pages: 100, no_cache: true } },
    undefined,
    { resetTimeoutOnProgress: true, onprogress: (p) => notes.push({ at: Date.now(), ...p }) },
  );
  const took = Date.now() - started;

  assert.equal(r.isError, undefined, r.content?.[0]?.text);
  assert.equal(r.structuredContent.pages.length, pages, stderr());
  assert.ok(took > 60000, `the crawl took ${took} ms, not over the 60 s time-out`);
  assert.deepEqual(clientErrors, []);

  // A heartbeat every few seconds, also while a page is on its way; the
  // value rises with each one, and the total is the page bound.
  assert.ok(notes.length >= took / 5000, `${notes.length} notifications in ${took} ms`);
  let last = { at: started, progress: -1 };
  for (const n of notes) {
    assert.ok(n.at - last.at < 10000, `a gap of ${n.at - last.at} ms`);
    assert.ok(n.progress > last.progress, JSON.stringify(n));
    assert.equal(n.total, 100);
    assert.match(n.message, /^crawl: \d+\/100 pages, \d+ queued, \d+ errors?, [\d.]+ pages\/s$/);
    last = n;
  }
  // What waits is counted when the line is made: while a part is on its
  // way, the one link being fetched (a line made in the instant between a
  // part's end and its link's queueing may say none).
  const stale = notes.filter((n) => {
    const [, done, queued] = /^crawl: (\d+)\/100 pages, (\d+) queued/.exec(n.message);
    return Number(done) < pages && Number(queued) !== 1;
  });
  assert.ok(stale.length <= 1, JSON.stringify(stale));
});
