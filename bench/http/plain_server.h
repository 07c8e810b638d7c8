// A minimal keep-alive HTTP/1.1 server on 127.0.0.1 for throughput
// benchmarks: one thread per connection (at most kMaxConnections at once),
// every request answered by a responder with bytes it already holds, written
// straight from them with sendmsg. It reads a request up to its blank line
// and does nothing else with it, so it does the least work a server can per
// response: what a benchmark then measures is the client.
//
// Start and Stop are called from one thread; the responder is called from
// the connection threads at once, and what it returns must stay valid until
// the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarn::bench {

class PlainServer {
 public:
  static constexpr int kMaxConnections = 128;

  // A response: the status line and headers with their blank line, then
  // the body.
  struct Reply {
    std::string_view head;
    std::string_view body;
  };
  // Given the request's line and headers (without the blank line).
  using Responder = std::function<Reply(std::string_view request)>;

  // Every request answered 200 with the bytes of *body at that moment; the
  // body may change while no request is being answered.
  explicit PlainServer(const std::string* body)
      : respond_([body](std::string_view) {
          thread_local std::string head;
          head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(body->size()) + "\r\n\r\n";
          return Reply{head, *body};
        }) {}
  explicit PlainServer(Responder respond) : respond_(std::move(respond)) {}
  ~PlainServer() { Stop(); }

  // Listens on an ephemeral port of 127.0.0.1; returns the port, or -1.
  int Start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return -1;
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 256) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return -1;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return ntohs(addr.sin_port);
  }

  void Stop() {
    if (stopping_.exchange(true)) return;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& [id, t] : workers_) t.join();
    for (auto& t : finished_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      std::lock_guard lock(mu_);
      for (auto& t : finished_) t.join();  // ended connections, reaped here
      finished_.clear();
      if (stopping_ || open_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      open_.insert(fd);
      int id = next_id_++;
      workers_.emplace(id, std::thread([this, fd, id] { Serve(fd, id); }));
    }
  }

  void Serve(int fd, int id) {
    std::string in;
    char buf[16384];
    while (!stopping_) {
      size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (in.size() > 65536) break;  // no request is that long here
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        continue;
      }
      Reply reply = respond_(std::string_view(in).substr(0, end));
      in.erase(0, end + 4);
      if (!WriteAll(fd, reply.head, reply.body)) break;
    }
    std::lock_guard lock(mu_);
    open_.erase(fd);
    ::close(fd);
    // Handed to the acceptor to join; during Stop, Stop joins it.
    if (!stopping_) {
      auto it = workers_.find(id);
      finished_.push_back(std::move(it->second));
      workers_.erase(it);
    }
  }

  static bool WriteAll(int fd, std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
      iovec iov[2] = {{const_cast<char*>(a.data()), a.size()},
                      {const_cast<char*>(b.data()), b.size()}};
      msghdr msg{};
      msg.msg_iov = a.empty() ? iov + 1 : iov;
      msg.msg_iovlen = a.empty() ? 1 : 2;
      ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      size_t k = static_cast<size_t>(n);
      size_t from_a = std::min(k, a.size());
      a.remove_prefix(from_a);
      b.remove_prefix(k - from_a);
    }
    return true;
  }

  Responder respond_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::set<int> open_;
  int next_id_ = 0;
  std::map<int, std::thread> workers_;  // running connections
  std::vector<std::thread> finished_;   // ended, not yet joined
};

}  // namespace quarn::bench
