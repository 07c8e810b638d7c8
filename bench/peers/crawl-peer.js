// The crawl benchmark's peer: @crawlee/cheerio crawling the generated
// loopback site breadth-first within one host, 8 concurrent requests,
// nothing persisted. Usage: node crawl-peer.js <seed> <depth>
// Prints the number of pages and the seconds taken on standard output.
const { CheerioCrawler, Configuration, log } = require('@crawlee/cheerio');

log.setLevel(log.LEVELS.OFF);

async function main() {
  const seed = process.argv[2];
  const maxDepth = Number(process.argv[3] || 8);
  const host = new URL(seed).hostname;
  let pages = 0;
  const config = new Configuration({ persistStorage: false, purgeOnStart: true });
  const crawler = new CheerioCrawler(
    {
      minConcurrency: 8,
      maxConcurrency: 8,
      maxRequestRetries: 0,
      maxRequestsPerCrawl: 1000000,
      async requestHandler({ request, $, enqueueLinks }) {
        pages++;
        // The same work per page as the crawler under test: the title, the
        // text, and the page's links resolved and filtered to the host.
        $('title').text();
        $('body').text();
        const depth = request.userData.depth || 0;
        if (depth < maxDepth) {
          await enqueueLinks({
            strategy: 'same-hostname',
            transformRequestFunction: (req) => {
              if (new URL(req.url).hostname !== host) return false;
              req.userData = { depth: depth + 1 };
              return req;
            },
          });
        }
      },
      failedRequestHandler() {},
    },
    config,
  );
  const start = process.hrtime.bigint();
  await crawler.run([{ url: seed, userData: { depth: 0 } }]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`${pages} ${seconds.toFixed(3)}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
