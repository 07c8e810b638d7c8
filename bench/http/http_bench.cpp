// Keep-alive GET throughput of the HTTP engine against the curl command-line
// tool, both fetching the same URLs from one loopback server in the same run.
//
//   quarn_bench_http [requests=2000] [body_bytes=10240] [rounds=5]
//
// For each concurrency (1 and 16) it prints requests per second for the
// engine and for curl, and the ratio engine/curl (above 1 means faster).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/http.h"

namespace http = quarn::lib::http;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double RunEngine(const std::vector<std::string>& urls, int concurrency, size_t body_bytes) {
  http::Client client;
  client.transport = http::NewTransport();
  client.timeout =
      std::getenv("QUARN_BENCH_NOTIMEOUT") ? std::chrono::seconds(0) : std::chrono::seconds(30);
  std::atomic<size_t> next{0}, bad{0};
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < concurrency; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < urls.size();) {
        auto r = client.Get(quarn::Background(), urls[i]);
        if (!r) {
          ++bad;
          continue;
        }
        auto body = http::ReadAll(*r->body);
        if (!body || body->size() != body_bytes) ++bad;
      }
    });
  for (auto& t : workers) t.join();
  double s = Seconds(Clock::now() - start);
  if (bad) std::fprintf(stderr, "engine: %zu failed requests\n", bad.load());
  return s;
}

double RunCurl(const std::vector<std::string>& urls, int concurrency) {
  std::string cfg = "/tmp/quarn_bench_http_curl.cfg";
  {
    std::ofstream f(cfg);
    for (const auto& u : urls) f << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  std::string cmd = "curl -s -S";
  if (concurrency > 1)
    cmd += " --parallel --parallel-immediate --parallel-max " + std::to_string(concurrency);
  cmd += " -K " + cfg;
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double s = Seconds(Clock::now() - start);
  if (rc != 0) std::fprintf(stderr, "curl exited with %d\n", rc);
  std::remove(cfg.c_str());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  size_t body_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10240;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string body(body_bytes, 'q');

  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  srv.set_keep_alive_max_count(100000);
  srv.set_tcp_nodelay(true);
  srv.Get(R"(/f/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread server([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::string> urls;
  for (size_t i = 0; i < requests; ++i)
    urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/f/" + std::to_string(i));

  std::printf("%zu keep-alive GETs of %zu bytes from 127.0.0.1\n", requests, body_bytes);
  std::printf("%-12s %14s %14s %8s\n", "concurrency", "engine req/s", "curl req/s", "ratio");
  const char* only = std::getenv("QUARN_BENCH_ONLY");
  for (int c : {1, 16}) {
    if (only && std::atoi(only) != c) continue;
    RunEngine(urls, c, body_bytes);  // warm-up
    // Alternate the two in several rounds and take the medians: the machine
    // is shared, so single runs are noisy.
    std::vector<double> es, ks;
    for (int round = 0; round < rounds; ++round) {
      es.push_back(RunEngine(urls, c, body_bytes));
      ks.push_back(RunCurl(urls, c));
    }
    std::sort(es.begin(), es.end());
    std::sort(ks.begin(), ks.end());
    double e = es[es.size() / 2], k = ks[ks.size() / 2];
    std::printf("%-12d %14.0f %14.0f %8.2f\n", c, requests / e, requests / k, k / e);
  }
  srv.stop();
  server.join();
  return 0;
}
