// The peer of the extraction benchmark: each corpus page parsed with jsdom,
// its article taken with @mozilla/readability (default settings) and turned
// into Markdown with turndown. Prints the median per-page time (median of
// REPS runs per page) and the sum of the per-page medians.
//
// jsdom keeps a few MB of every closed page alive in its V8 heap, so one
// heap over the 499 modern-web pages grows past node's limit, and long before
// that its collections cost the peer time. The pages therefore go through
// worker threads, one after the other, of at most MAX_CHUNK pages each (split
// evenly); a worker's heap goes with it. Smaller chunks would cost the peer
// its compiled code warming up again in every worker (32-page chunks: about
// 1.2x the time on the test pages), so a corpus of up to MAX_CHUNK pages runs
// in one worker, which times the same as the main thread. Only the pages
// themselves are timed, not a worker's start.
//
// Usage: node extract-peer.js CORPUS_DIR [REPS]
"use strict";
const fs = require("fs");
const path = require("path");
const { Worker, isMainThread, parentPort, workerData } = require("worker_threads");

const MAX_CHUNK = 130;

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

function timePages(files, reps) {
  const { JSDOM, VirtualConsole } = require("jsdom");
  const { Readability } = require("@mozilla/readability");
  const TurndownService = require("turndown");
  const turndown = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-" });
  const quiet = new VirtualConsole();
  const perPage = [];
  for (const file of files) {
    const html = fs.readFileSync(file, "utf8");
    const times = [];
    for (let i = 0; i < reps; i++) {
      const t0 = process.hrtime.bigint();
      const dom = new JSDOM(html, { url: "http://fakehost/test/page.html", virtualConsole: quiet });
      const article = new Readability(dom.window.document).parse();
      const md = article ? turndown.turndown(article.content) : turndown.turndown(html);
      if (typeof md !== "string") throw new Error("no output");
      dom.window.close();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    perPage.push(median(times));
  }
  return perPage;
}

function runChunk(files, reps) {
  return new Promise((resolve, reject) => {
    const w = new Worker(__filename, { workerData: { files, reps } });
    let result = null;
    w.on("message", (m) => (result = m));
    w.on("error", reject);
    w.on("exit", (code) => (code === 0 && result ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

async function main() {
  const corpus = process.argv[2];
  const reps = Number(process.argv[3] || 5);
  const files = [];
  for (const name of fs.readdirSync(corpus).sort()) {
    const file = path.join(corpus, name, "source.html");
    if (fs.existsSync(file)) files.push(file);
  }
  const perPage = [];
  const size = Math.ceil(files.length / Math.ceil(files.length / MAX_CHUNK));
  for (let i = 0; i < files.length; i += size) perPage.push(...(await runChunk(files.slice(i, i + size), reps)));
  const total = perPage.reduce((a, b) => a + b, 0);
  console.log(`median_ms ${median(perPage).toFixed(3)} total_ms ${total.toFixed(3)}`);
}

if (isMainThread) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
} else {
  parentPort.postMessage(timePages(workerData.files, workerData.reps));
}
