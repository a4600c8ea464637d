// A small HTTP and WebSocket client for the bridge's tests (in-process server and the real
// program). Every operation is bounded: when it does not finish in time the socket is closed
// and the operation reports "timed out".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/error.h"
#include "base/json.h"

namespace bridge_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline constexpr std::chrono::seconds kTimeout{20};

struct Headers {
  std::optional<std::string> host;  // default: 127.0.0.1:PORT
  std::optional<std::string> origin;
};

// Runs `io` until `done` is set or `timeout` passes; on timeout closes `socket` so that the
// pending operation ends. True when done in time.
inline bool runUntil(net::io_context& io, const bool& done, tcp::socket& socket,
                     std::chrono::steady_clock::duration timeout = kTimeout) {
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
  }
  if (done) return true;
  beast::error_code ignored;
  socket.close(ignored);
  io.restart();
  io.run();
  return false;
}

inline Status connectTo(net::io_context& io, tcp::socket& socket, uint16_t port) {
  bool done = false;
  beast::error_code result;
  socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  if (!runUntil(io, done, socket)) return fail("connect timed out");
  if (result) return fail("connect: " + result.message());
  return ok();
}

inline std::string hostFor(uint16_t port, const Headers& headers) {
  return headers.host.value_or("127.0.0.1:" + std::to_string(port));
}

// Starts `write` (an async write that takes a completion handler), then reads one response;
// `what` names the request in errors.
template <typename Write>
Result<http::response<http::string_body>> writeThenRead(net::io_context& io, tcp::socket& socket, Write write,
                                                        const std::string& what) {
  bool done = false;
  beast::error_code result;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  write([&](beast::error_code ec, size_t) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    http::async_read(socket, buffer, response, [&](beast::error_code ec2, size_t) {
      result = ec2;
      done = true;
    });
  });
  if (!runUntil(io, done, socket)) return fail(what + " timed out");
  if (result) return fail(what + ": " + result.message());
  return response;
}

// One GET request on a new connection.
inline Result<http::response<http::string_body>> get(uint16_t port, const std::string& target,
                                                     const Headers& headers = {}) {
  net::io_context io;
  tcp::socket socket(io);
  if (auto connected = connectTo(io, socket, port); !connected) return fail(connected.error());
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, hostFor(port, headers));
  if (headers.origin) request.set(http::field::origin, *headers.origin);
  request.keep_alive(false);
  return writeThenRead(
      io, socket, [&](auto handler) { http::async_write(socket, request, std::move(handler)); }, "GET");
}

// A raw request text (for methods and malformed requests); returns the status.
inline Result<unsigned> rawRequest(uint16_t port, const std::string& text) {
  net::io_context io;
  tcp::socket socket(io);
  if (auto connected = connectTo(io, socket, port); !connected) return fail(connected.error());
  auto response = writeThenRead(
      io, socket, [&](auto handler) { net::async_write(socket, net::buffer(text), std::move(handler)); }, "request");
  if (!response) return fail(response.error());
  return response->result_int();
}

// A WebSocket client of the bridge.
class WsClient {
 public:
  // Connects to ws://127.0.0.1:PORT<target>. When the server declines the upgrade, the error
  // is "declined <status>".
  static Result<std::unique_ptr<WsClient>> connect(uint16_t port, const std::string& target,
                                                   const Headers& headers = {}) {
    auto client = std::unique_ptr<WsClient>(new WsClient());
    if (auto connected = connectTo(client->io_, client->ws_.next_layer(), port); !connected) {
      return fail(connected.error());
    }
    if (headers.origin) {
      client->ws_.set_option(websocket::stream_base::decorator(
          [origin = *headers.origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    }
    bool done = false;
    beast::error_code result;
    websocket::response_type response;
    client->ws_.async_handshake(response, hostFor(port, headers), target, [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    if (!client->run(done)) return fail("handshake timed out");
    if (result == websocket::error::upgrade_declined) {
      return fail("declined " + std::to_string(response.result_int()) + " " + response.body());
    }
    if (result) return fail("handshake: " + result.message());
    return client;
  }

  Status send(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    bool done = false;
    beast::error_code result;
    ws_.async_write(net::buffer(text), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    if (!run(done)) return fail("write timed out");
    if (result) return fail("write: " + result.message());
    return ok();
  }

  // The next text frame. When the server closed the connection: "closed <code> <reason>".
  Result<std::string> read(std::chrono::steady_clock::duration timeout = kTimeout) {
    bool done = false;
    beast::error_code result;
    ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    if (!run(done, timeout)) return fail("read timed out");
    if (result == websocket::error::closed) {
      return fail("closed " + std::to_string(ws_.reason().code) + " " + std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
    }
    if (result) return fail("read: " + result.message());
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return text;
  }

  // Sends a call frame and reads frames until its reply (events in between are kept).
  Result<Json> call(int id, const std::string& method, const Json& args = Json::array()) {
    Json frame = {{"id", id}, {"method", method}, {"args", args}};
    if (auto sent = send(frame.dump()); !sent) return fail(sent.error());
    for (;;) {
      auto text = read();
      if (!text) return fail(text.error());
      Json reply = Json::parse(*text);
      if (reply.contains("event")) {
        events.push_back(std::move(reply));
        continue;
      }
      return reply;
    }
  }

  std::vector<Json> events;

 private:
  WsClient() : ws_(io_) {}

  bool run(const bool& done, std::chrono::steady_clock::duration timeout = kTimeout) {
    return runUntil(io_, done, ws_.next_layer(), timeout);
  }

  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

}  // namespace bridge_test
