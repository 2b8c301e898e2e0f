// A tiny HTTP/1.1 server on a free loopback port for tests of HTTP clients: it records every
// request and answers "201 Created", or, as its mode says, never answers, closes the connection
// without an answer, or answers 503 or 400. The mode may change while it runs.
//
// Thread-safe: requests are read on a thread of its own; the accessors may be called anywhere.

#ifndef KELVANE_TESTS_LOG_TEST_HTTP_SERVER_H_
#define KELVANE_TESTS_LOG_TEST_HTTP_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

class TestHttpServer {
 public:
  enum class Mode {
    kAnswer,       // 201 Created
    kSilent,       // no answer; the connection stays open
    kHangUp,       // the connection is closed without an answer
    kUnavailable,  // 503 Service Unavailable
    kBadRequest,   // 400 Bad Request
  };

  // Listens on 127.0.0.1 at a port chosen by the system. Aborts the test on failure.
  explicit TestHttpServer(Mode mode = Mode::kAnswer);
  ~TestHttpServer();

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // How requests from now on are answered.
  void SetMode(Mode mode) { mode_ = mode; }

  // "http://127.0.0.1:<port>".
  std::string BaseUrl() const;

  // The requests received so far.
  std::vector<HttpRequest> Requests() const;

  // Waits until `count` requests have arrived or `limit` has passed; returns what arrived.
  std::vector<HttpRequest> WaitForRequests(std::size_t count,
                                           std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  void Serve();
  void ServeConnection(int connection);

  std::atomic<Mode> mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (it was free a moment ago).
int UnusedLoopbackPort();

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_LOG_TEST_HTTP_SERVER_H_
