// Keep-alive GET throughput of the HTTP engine against the curl command-line
// tool, both fetching the same URLs from one loopback server in the same run.
//
//   quarn_bench_http [requests=2000] [body_bytes: all three] [rounds=5]
//
// For each body size (10 KiB, 200 KiB, 2 MiB) and concurrency (1 and 16) it
// prints requests per second for the engine and for curl, and the ratio of
// curl's time to the engine's per round (above 1 means faster) as min,
// median and max; then, per body size, the throughput at 16 over that at 1
// from the same rounds, for both. The server is bench/http/plain_server.h,
// or cpp-httplib with QUARN_BENCH_SERVER=httplib.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/http/plain_server.h"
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
  std::string cmd = "curl -s -S --no-progress-meter";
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

// Requests per cell: fewer for the larger bodies, so each cell moves about
// the same order of bytes and takes a second or two.
size_t RequestsFor(size_t body_bytes, size_t base) {
  if (body_bytes <= 16 << 10) return base;
  if (body_bytes <= 256 << 10) return std::max<size_t>(base / 4, 50);
  return std::max<size_t>(base / 20, 20);
}

}  // namespace

int main(int argc, char** argv) {
  size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::vector<size_t> sizes = {10 << 10, 200 << 10, 2 << 20};
  if (argc > 2 && argv[2][0]) sizes = {std::strtoul(argv[2], nullptr, 10)};
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string body;

  // The server: by default the plain one (bench/http/plain_server.h), which
  // does the least work per response; QUARN_BENCH_SERVER=httplib serves
  // through cpp-httplib instead, to compare.
  const char* server_kind = std::getenv("QUARN_BENCH_SERVER");
  const bool use_httplib = server_kind && std::string_view(server_kind) == "httplib";
  quarn::bench::PlainServer plain(&body);
  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  srv.set_keep_alive_max_count(100000);
  srv.set_tcp_nodelay(true);
  srv.Get(R"(/f/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    // Served from the one buffer, not copied per request: the client is
    // what is measured.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset, length);
                             });
  });
  int port = -1;
  std::thread server;
  if (use_httplib) {
    port = srv.bind_to_any_port("127.0.0.1");
    server = std::thread([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    port = plain.Start();
  }
  if (port < 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }

  std::printf(
      "keep-alive GETs from 127.0.0.1; ratio = curl time / engine time per round "
      "(above 1: the engine is faster), %d rounds, %s server\n",
      rounds, use_httplib ? "cpp-httplib" : "plain");
  std::printf("%-10s %-6s %9s %13s %13s %7s %7s %7s\n", "body", "conc", "requests", "engine req/s",
              "curl req/s", "min", "median", "max");
  const char* only = std::getenv("QUARN_BENCH_ONLY");
  for (size_t body_bytes : sizes) {
    body.assign(body_bytes, 'q');
    size_t n = RequestsFor(body_bytes, requests);
    std::vector<std::string> urls;
    for (size_t i = 0; i < n; ++i)
      urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/f/" + std::to_string(i));
    // The two concurrencies take turns within each round too, so that the
    // throughput at 16 over that at 1 is also a ratio from one round.
    std::vector<int> concs;
    for (int c : {1, 16})
      if (!only || std::atoi(only) == c) concs.push_back(c);
    for (int c : concs) RunEngine(urls, c, body_bytes);  // warm-up
    std::map<int, std::vector<double>> es, ks, ratios;
    for (int round = 0; round < rounds; ++round) {
      // Alternate the engine and curl: the machine is shared, so single
      // runs are noisy; each round's pair gives one ratio.
      for (int c : concs) {
        es[c].push_back(RunEngine(urls, c, body_bytes));
        ks[c].push_back(RunCurl(urls, c));
        ratios[c].push_back(ks[c].back() / es[c].back());
      }
    }
    auto sorted = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    for (int c : concs) {
      auto e = sorted(es[c]), k = sorted(ks[c]), r = sorted(ratios[c]);
      std::printf("%-10s %-6d %9zu %13.0f %13.0f %7.2f %7.2f %7.2f\n",
                  (std::to_string(body_bytes >> 10) + " KiB").c_str(), c, n, n / e[e.size() / 2],
                  n / k[k.size() / 2], r.front(), r[r.size() / 2], r.back());
    }
    if (concs.size() == 2) {
      // Throughput at 16 over throughput at 1 = time at 1 over time at 16.
      std::vector<double> eng, crl;
      for (int round = 0; round < rounds; ++round) {
        eng.push_back(es[1][round] / es[16][round]);
        crl.push_back(ks[1][round] / ks[16][round]);
      }
      eng = sorted(eng);
      crl = sorted(crl);
      std::printf("%-10s 16 over 1: engine %.2f %.2f %.2f, curl %.2f %.2f %.2f (min median max)\n",
                  (std::to_string(body_bytes >> 10) + " KiB").c_str(), eng.front(),
                  eng[eng.size() / 2], eng.back(), crl.front(), crl[crl.size() / 2], crl.back());
    }
    std::fflush(stdout);
  }
  if (use_httplib) {
    srv.stop();
    server.join();
  } else {
    plain.Stop();
  }
  return 0;
}
