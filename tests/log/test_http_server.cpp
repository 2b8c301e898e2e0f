/*
 * Runs a small HTTP server on a thread of its own. Serve accepts one connection at a time, and
 * ServeConnection cuts its bytes into requests and replies as the mode says. A request is stored
 * under the mutex and announced before its reply goes out, so a client that has its answer finds
 * the request in the list. Waits for connections and data are short polls, so that the
 * destructor's stop flag is noticed soon.
 */
#include "log/test_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kelvane::testing {

namespace {

// Binds a TCP socket to 127.0.0.1 on a system-chosen port; returns the socket and the port.
std::pair<int, int> BindLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below then reads the chosen port back into the same
  // structure.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(address.sin_port)};
}

// Header names are compared without regard to case. The lambda takes unsigned char because tolower
// is undefined for negative values.
std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Waits up to 50 ms for `fd` to become readable, so that loops notice a stop request.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A closed peer also makes this true, so that the following read sees the end; an error counts
  // as not readable.
  return ::poll(&entry, 1, 50) > 0;
}

}  // namespace

TestHttpServer::TestHttpServer(Mode mode) : mode_(mode) {
  std::tie(listener_, port_) = BindLoopback();
  if (listener_ < 0 || ::listen(listener_, 16) != 0) {
    ADD_FAILURE() << "cannot listen on a loopback port";
    std::abort();
  }
  // Started last, when the socket and the port that the thread relies on are in place.
  thread_ = std::thread([this] { Serve(); });
}

TestHttpServer::~TestHttpServer() {
  // The flag comes first, or join would never return; the listener is closed only after the thread
  // has stopped using it.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string TestHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<HttpRequest> TestHttpServer::WaitForRequests(std::size_t count,
                                                         std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting too, so requests that came earlier count.
  arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  return requests_;
}

void TestHttpServer::Serve() {
  while (!stopping_) {
    if (!Readable(listener_)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ServeConnection(connection);
    ::close(connection);
  }
}

void TestHttpServer::ServeConnection(int connection) {
  // Kept across reads, since a request may arrive in pieces and one read may hold the start of the
  // next request.
  std::string buffer;
  while (!stopping_) {
    // Serve every complete request in the buffer.
    while (true) {
      const auto head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) break;
      HttpRequest request;
      std::size_t content_length = 0;
      const std::string head = buffer.substr(0, head_end);
      std::size_t line_start = 0;
      for (bool first = true; line_start <= head.size(); first = false) {
        auto line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = head.size();
        const std::string line = head.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
          const auto space = line.find(' ');
          request.method = line.substr(0, space);
          // For "POST /x HTTP/1.1" the spaces are at 4 and 7, which gives two characters from 5:
          // "/x".
          request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
          continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-type") request.content_type = value;
        if (name == "content-length") content_length = std::stoul(value);
      }
      // The body is not complete yet: read more, then parse the head again from the start. The 4
      // is the blank line's "\r\n\r\n".
      if (buffer.size() < head_end + 4 + content_length) break;
      request.body = buffer.substr(head_end + 4, content_length);
      buffer.erase(0, head_end + 4 + content_length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      arrived_.notify_all();
      std::string_view reply;
      switch (mode_.load()) {
        case Mode::kAnswer:
          reply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
          break;
        case Mode::kUnavailable:
          reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
          break;
        case Mode::kBadRequest:
          reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
          break;
        case Mode::kHangUp:
          return;
        case Mode::kSilent:
          break;
      }
      // A silent server has an empty reply and sends nothing. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a signal that would end the test program.
      if (!reply.empty() && ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
        return;
      }
    }
    if (!Readable(connection)) continue;
    char chunk[4096];
    const ssize_t n = ::recv(connection, chunk, sizeof(chunk), 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int UnusedLoopbackPort() {
  const auto [fd, port] = BindLoopback();
  // Closing the socket frees the port again. If binding failed, the result is 0.
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace kelvane::testing
