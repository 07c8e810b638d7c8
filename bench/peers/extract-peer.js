// The peer of the extraction benchmark: each corpus page parsed with jsdom,
// its article taken with @mozilla/readability (default settings) and turned
// into Markdown with turndown. Prints the median per-page time (median of
// REPS runs per page) and the sum of the per-page medians.
//
// Usage: node extract-peer.js CORPUS_DIR [REPS]
"use strict";
const fs = require("fs");
const path = require("path");
const { JSDOM, VirtualConsole } = require("jsdom");
const { Readability } = require("@mozilla/readability");
const TurndownService = require("turndown");

const corpus = process.argv[2];
const reps = Number(process.argv[3] || 5);
const turndown = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-" });
const quiet = new VirtualConsole();

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

const perPage = [];
for (const name of fs.readdirSync(corpus).sort()) {
  const file = path.join(corpus, name, "source.html");
  if (!fs.existsSync(file)) continue;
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
const total = perPage.reduce((a, b) => a + b, 0);
console.log(`median_ms ${median(perPage).toFixed(3)} total_ms ${total.toFixed(3)}`);
