// Serves the files of one folder (read once at start, with their
// subfolders) on 127.0.0.1 until standard input ends; prints the port
// first. A file ending in .txt is text/plain, any other text/html, both
// UTF-8; a path with no file is a 404. Usage: quarn_bench_files <folder>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "bench/http/plain_server.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quarn_bench_files <folder>\n";
    return 2;
  }
  struct File {
    std::string head, body;
  };
  std::map<std::string, File, std::less<>> files;
  const fs::path root(argv[1]);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    File f;
    f.body = ss.str();
    const char* type = e.path().extension() == ".txt" ? "text/plain" : "text/html";
    f.head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
             "; charset=utf-8\r\nContent-Length: " + std::to_string(f.body.size()) + "\r\n\r\n";
    files["/" + fs::relative(e.path(), root).generic_string()] = std::move(f);
  }
  static const std::string kMissing =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
  quarn::bench::PlainServer srv([&files](std::string_view request) {
    // "GET /path?query HTTP/1.1": the path alone names the file.
    std::string_view target = request.substr(0, request.find("\r\n"));
    target.remove_prefix(std::min(target.size(), target.find(' ') + 1));
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    auto it = files.find(target);
    if (it == files.end()) return quarn::bench::PlainServer::Reply{kMissing, {}};
    return quarn::bench::PlainServer::Reply{it->second.head, it->second.body};
  });
  int port = srv.Start();
  if (port < 0) {
    std::cerr << "quarn_bench_files: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << port << std::endl;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  srv.Stop();
  return 0;
}
