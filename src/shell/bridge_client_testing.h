// A small HTTP and WebSocket client for the bridge's tests (in-process server and the real
// program). Every operation is bounded: when it does not finish in time the socket is closed
// and the operation reports "timed out".
//
// Boost.Beast stays inside bridge_client_testing.cpp: its templates are costly to compile, and
// the tests that use this client need none of them.
//
// Thread rules: a WsClient is used by one thread at a time; the free functions are safe from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace bridge_test {

inline constexpr std::chrono::seconds kTimeout{20};

struct Headers {
  std::optional<std::string> host;  // default: 127.0.0.1:PORT
  std::optional<std::string> origin;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received

  // The value of the field `name` (compared without case), "" when absent.
  std::string field(std::string_view name) const;
};

// One GET request on a new connection.
Result<HttpResponse> get(uint16_t port, const std::string& target, const Headers& headers = {});

// A raw request text (for methods and malformed requests); returns the status.
Result<unsigned> rawRequest(uint16_t port, const std::string& text);

// A TCP connection to 127.0.0.1:PORT that sends nothing (what a client that never speaks,
// or an attacker holding sockets open, looks like to the server).
class IdleConnection {
 public:
  static Result<IdleConnection> open(uint16_t port);
  IdleConnection(IdleConnection&& other) noexcept;
  IdleConnection& operator=(IdleConnection&& other) noexcept;
  ~IdleConnection();

  // True when the server has closed the connection (end of stream or reset) by `deadline`.
  bool closedBy(std::chrono::steady_clock::time_point deadline) const;

 private:
  explicit IdleConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A WebSocket client of the bridge.
class WsClient {
 public:
  // Connects to ws://127.0.0.1:PORT<target>. When the server declines the upgrade, the error
  // is "declined <status> <body>".
  static Result<std::unique_ptr<WsClient>> connect(uint16_t port, const std::string& target,
                                                   const Headers& headers = {});
  ~WsClient();

  Status send(const std::string& text, bool binary = false);

  // The next text frame. When the server closed the connection: "closed <code> <reason>".
  Result<std::string> read(std::chrono::steady_clock::duration timeout = kTimeout);

  // Sends a call frame and reads frames until its reply (events in between are kept).
  Result<Json> call(int id, const std::string& method, const Json& args = Json::array());

  std::vector<Json> events;

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bridge_test
