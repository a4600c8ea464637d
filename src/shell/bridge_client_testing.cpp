/*
 * A blocking client for tests of the bridge server, built on asynchronous Boost.Beast calls. Each
 * operation starts an async call whose handler stores the error and sets `done`, then runs the
 * io_context on the calling thread until that flag is set or time runs out. Plain HTTP requests
 * use a new connection each, while WsClient keeps one io_context and stream for its whole life.
 * IdleConnection bypasses Boost and uses a bare socket to watch whether the server hangs up.
 */
#include "shell/bridge_client_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace bridge_test {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs `io` until `done` is set or `timeout` passes; on timeout closes `socket` so that the
// pending operation ends. True when done in time.
bool runUntil(net::io_context& io, const bool& done, tcp::socket& socket,
              std::chrono::steady_clock::duration timeout = kTimeout) {
  // An io_context that ran out of work stays stopped, and later run calls would return at once
  // without this.
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Runs at most one handler per turn, so `done` is looked at again after each.
    io.run_one_until(deadline);
  }
  if (done) return true;
  beast::error_code ignored;
  socket.close(ignored);
  io.restart();
  // Lets the cancelled handlers finish before returning. They hold references to locals of the
  // calling function, which would be gone if they ran later.
  io.run();
  return false;
}

Status connectTo(net::io_context& io, tcp::socket& socket, uint16_t port) {
  bool done = false;
  beast::error_code result;
  socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  // The timeout is tested before `result`, which after a timeout holds only the error caused by
  // closing the socket.
  if (!runUntil(io, done, socket)) return fail("connect timed out");
  if (result) return fail("connect: " + result.message());
  return ok();
}

std::string hostFor(uint16_t port, const Headers& headers) {
  return headers.host.value_or("127.0.0.1:" + std::to_string(port));
}

// Starts `write` (an async write that takes a completion handler), then reads one response;
// `what` names the request in errors.
template <typename Write>
Result<HttpResponse> writeThenRead(net::io_context& io, tcp::socket& socket, Write write, const std::string& what) {
  bool done = false;
  beast::error_code result;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  write([&](beast::error_code ec, size_t) {
    if (ec) {
      // A failed write ends the exchange here; no read is started that would set `done` later.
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
  HttpResponse out{.status = response.result_int(), .body = std::move(response.body())};
  for (const auto& field : response) {
    out.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

}  // namespace

std::string HttpResponse::field(std::string_view name) const {
  // Header names are case-insensitive in HTTP. The first match wins, and an absent field gives the
  // same "" as an empty one.
  for (const auto& [key, value] : fields) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return "";
}

Result<HttpResponse> get(uint16_t port, const std::string& target, const Headers& headers) {
  net::io_context io;
  tcp::socket socket(io);
  if (auto connected = connectTo(io, socket, port); !connected) return fail(connected.error());
  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, hostFor(port, headers));
  if (headers.origin) request.set(http::field::origin, *headers.origin);
  request.keep_alive(false);
  // `request` is captured by reference, which is fine because writeThenRead blocks until the write
  // is over.
  return writeThenRead(
      io, socket, [&](auto handler) { http::async_write(socket, request, std::move(handler)); }, "GET");
}

Result<unsigned> rawRequest(uint16_t port, const std::string& text) {
  net::io_context io;
  tcp::socket socket(io);
  if (auto connected = connectTo(io, socket, port); !connected) return fail(connected.error());
  // The text goes out byte for byte, so a test can send requests that the HTTP library would not
  // build.
  auto response = writeThenRead(
      io, socket, [&](auto handler) { net::async_write(socket, net::buffer(text), std::move(handler)); }, "request");
  if (!response) return fail(response.error());
  return response->status;
}

Result<IdleConnection> IdleConnection::open(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved before close(), which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(fd);
    return fail("connect: " + why);
  }
  return IdleConnection(fd);
}

// -1 marks an object that owns no descriptor; leaving it in `other` keeps the two destructors from
// closing the same one.
IdleConnection::IdleConnection(IdleConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

IdleConnection& IdleConnection::operator=(IdleConnection&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdleConnection::closedBy(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    // Clamped to 0 because poll() takes a negative timeout as waiting without end. A deadline
    // already past thus still gets one immediate look.
    int ready = ::poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
    // After a signal the loop recomputes the time left, so interruptions do not extend the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    // recv() returns 0 when the peer has closed in order; errors such as a reset count as closed
    // too. EAGAIN and EINTR say nothing about the peer, so the loop polls again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n > 0) return false;  // the server spoke: it has not closed
  }
}

// `io` is declared first so that it is destroyed last, after the stream that uses it.
struct WsClient::Impl {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;

  bool run(const bool& done, std::chrono::steady_clock::duration timeout = kTimeout) {
    return runUntil(io, done, ws.next_layer(), timeout);
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::connect(uint16_t port, const std::string& target,
                                                    const Headers& headers) {
  auto impl = std::make_unique<Impl>();
  if (auto connected = connectTo(impl->io, impl->ws.next_layer(), port); !connected) {
    return fail(connected.error());
  }
  // The decorator has to be set before the handshake, as it edits the upgrade request when that is
  // built.
  if (headers.origin) {
    impl->ws.set_option(websocket::stream_base::decorator(
        [origin = *headers.origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  }
  bool done = false;
  beast::error_code result;
  websocket::response_type response;
  impl->ws.async_handshake(response, hostFor(port, headers), target, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  if (!impl->run(done)) return fail("handshake timed out");
  // Reported apart from other failures so that tests can check the HTTP status: a 403 answer reads
  // "declined 403 " and then its body.
  if (result == websocket::error::upgrade_declined) {
    return fail("declined " + std::to_string(response.result_int()) + " " + response.body());
  }
  if (result) return fail("handshake: " + result.message());
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Status WsClient::send(const std::string& text, bool binary) {
  // Sets the opcode, text or binary, for the message written next.
  impl_->ws.binary(binary);
  bool done = false;
  beast::error_code result;
  impl_->ws.async_write(net::buffer(text), [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!impl_->run(done)) return fail("write timed out");
  if (result) return fail("write: " + result.message());
  return ok();
}

// A timeout closes the underlying socket, so the client cannot be used after "read timed out". A
// close frame from the server gives "closed", its code and its reason, for example "closed 1000
// bye".
Result<std::string> WsClient::read(std::chrono::steady_clock::duration timeout) {
  bool done = false;
  beast::error_code result;
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!impl_->run(done, timeout)) return fail("read timed out");
  if (result == websocket::error::closed) {
    const auto& reason = impl_->ws.reason();
    return fail("closed " + std::to_string(reason.code) + " " + std::string(reason.reason.data(), reason.reason.size()));
  }
  if (result) return fail("read: " + result.message());
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // async_read appends to the buffer, so without this the next message would begin with the text
  // of this one.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

Result<Json> WsClient::call(int id, const std::string& method, const Json& args) {
  Json frame = {{"id", id}, {"method", method}, {"args", args}};
  if (auto sent = send(frame.dump()); !sent) return fail(sent.error());
  // Events may arrive ahead of the reply; they are kept in `events` in order of arrival. The first
  // frame without an "event" member is returned, whatever its id. The timeout applies to each
  // read, so every event starts it anew.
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

}  // namespace bridge_test
