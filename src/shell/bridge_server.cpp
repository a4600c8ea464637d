#include "shell/bridge_server.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/file_limit.h"
#include "shell/bridge_access.h"
#include "shell/call_frame.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int kIoThreads = 2;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// How long a closing connection waits for the client's answering close frame.
constexpr auto kCloseHandshakeTimeout = std::chrono::seconds(1);
constexpr size_t kMaxRequestBodyBytes = 64 * 1024;
// A connection's read buffer grows to its largest frame; past this it is given back after use.
constexpr size_t kKeptReadBufferBytes = 256 * 1024;
constexpr std::string_view kBridgePath = "/bridge";
constexpr char kServerName[] = "rcu-assistant";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

class WsSession;
class HttpSession;

// What every connection of one server shares.
struct Shared {
  BridgeServer::Options options;  // maxConnections resolved (never 0)
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::set<std::shared_ptr<WsSession>> clients;  // guarded by mu
  // Connections without an open bridge, oldest first (guarded by mu).
  std::list<std::weak_ptr<HttpSession>> pending;
  size_t callBytesInFlight = 0;                    // guarded by mu
  std::vector<std::weak_ptr<WsSession>> waitingForBudget;  // guarded by mu
  bool stopping = false;                           // guarded by mu

  bool isStopping() const {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Takes `bytes` of the call-text budget for `session`'s frame, or notes that the session
  // waits for it. A frame is always admitted when nothing else is in flight.
  bool admitCall(size_t bytes, const std::shared_ptr<WsSession>& session) {
    std::lock_guard lock(mu);
    if (callBytesInFlight != 0 && callBytesInFlight + bytes > options.maxCallBytesInFlight) {
      waitingForBudget.push_back(session);
      return false;
    }
    callBytesInFlight += bytes;
    return true;
  }

  // Gives `bytes` back and lets every waiting session try again.
  void releaseCall(size_t bytes);

  // Registers a new connection, closing the oldest pending one when a cap is reached. False
  // when no room can be made (every connection is an open bridge): the caller drops it.
  bool admitConnection(const std::shared_ptr<HttpSession>& session);
};

// A share of Shared::callBytesInFlight, given back when the last copy is destroyed (the call
// has queued its reply, or never started).
class CallTicket {
 public:
  CallTicket(std::shared_ptr<Shared> shared, size_t bytes) : shared_(std::move(shared)), bytes_(bytes) {}
  ~CallTicket() { shared_->releaseCall(bytes_); }
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;

 private:
  const std::shared_ptr<Shared> shared_;
  const size_t bytes_;
};

// One page's WebSocket. Reads on its strand; writes its queue one frame at a time.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& stream, std::shared_ptr<Shared> shared)
      : ws_(std::move(stream)), shared_(std::move(shared)) {}

  void accept(http::request<http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.read_message_max(shared_->options.maxFrameBytes);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  // Queues one frame. Never blocks; drops the connection when its queue would pass the bound.
  void send(std::string frame) { queue(Outgoing{.text = std::move(frame)}); }

  // Queues one frame written piece by piece: `head`, what `reader` writes, "}". Only the piece
  // being written counts against the bound, so that one large event never drops the page.
  void sendStream(std::string head, std::unique_ptr<EventTextSource::Reader> reader) {
    Outgoing out{.text = std::move(head), .reader = std::move(reader)};
    nextPiece(out, false);
    queue(std::move(out));
  }

  // Closes the connection normally once its queue is written.
  void closeWhenIdle() {
    std::lock_guard lock(mu_);
    closeWhenIdle_ = true;
    if (!writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
    }
  }

  net::any_io_executor executor() { return ws_.get_executor(); }

 private:
  // One frame to write: whole, or piece by piece while `reader` has more.
  struct Outgoing {
    std::string text;  // the frame, or the piece of it to be written next
    std::unique_ptr<EventTextSource::Reader> reader;
    bool more = false;  // reader has pieces after `text`
  };

  // Puts the reader's next piece into out.text (after what it holds unless `replace`), and the
  // frame's closing brace after the last.
  static void nextPiece(Outgoing& out, bool replace) {
    if (replace) out.text.clear();
    out.more = out.reader->next(out.text);
    if (!out.more) out.text.push_back('}');
  }

  void queue(Outgoing out) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (queuedBytes_ + out.text.size() > shared_->options.maxClientQueueBytes) {
      closed_ = true;
      std::cerr << formatMessage("rcu-assistant: 页面连接读取过慢，待发送数据超过 %d 字节，已断开该连接\n",
                                 shared_->options.maxClientQueueBytes)
                << std::flush;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->abort(); });
      return;
    }
    queuedBytes_ += out.text.size();
    queue_.push_back(std::move(out));
    if (!writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
    }
  }

 public:
  // Closes the connection now (on its strand).
  void abortSoon() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->abort(); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->stopping) return;
      shared_->clients.insert(shared_from_this());
    }
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      // Closed by the peer, by us, or for a protocol violation (Beast has already sent the
      // close frame with its reason, e.g. 1009 for a frame over the limit).
      finish();
      return;
    }
    handleWhenAdmitted();
  }

 public:
  // On the strand: handles the frame in buffer_ and reads the next one, once the server's
  // budget for call text admits the frame; until then the frame stays in buffer_ and nothing
  // more is read (Shared::releaseCall calls this again).
  void handleWhenAdmitted() {
    const size_t bytes = buffer_.size();
    if (!shared_->admitCall(bytes, shared_from_this())) return;
    handle(std::make_shared<CallTicket>(shared_, bytes));
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReadBufferBytes) buffer_.shrink_to_fit();
    read();
  }

 private:
  void handle(std::shared_ptr<CallTicket> ticket) {
    if (!ws_.got_text()) {
      send(replyFrame(nullptr, fail("只接受文本帧")));
      return;
    }
    auto frame = parseCallFrame(
        std::string_view(static_cast<const char*>(buffer_.cdata().data()), buffer_.cdata().size()));
    if (!frame) {
      send(replyFrame(frame.error().id, fail(frame.error().error)));
      return;
    }
    Json id = frame->id;
    auto started = CallRunner::Start::Stopped;
    if (!shared_->isStopping()) {
      started = shared_->options.runner->start(
          [self = shared_from_this(), call = std::move(*frame), ticket = std::move(ticket)] {
            self->send(replyFrame(call.id, invokeCall(self->shared_->options.call, call.method, call.args)));
          });
    }
    if (started != CallRunner::Start::Started) send(replyFrame(id, fail(CallRunner::refusal(started))));
  }

  // On the strand: writes the next queued frame (or piece of one), or closes when asked to and
  // nothing is left.
  void writeNext() {
    Outgoing* next = nullptr;
    bool close = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        close = closeWhenIdle_ && !closed_;
        if (close) closed_ = true;
      } else {
        next = &queue_.front();  // stays valid: a deque keeps its elements in place on push_back
      }
    }
    if (close) {
      websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
      timeouts.handshake_timeout = kCloseHandshakeTimeout;
      ws_.set_option(timeouts);
      ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
        self->abort();
      });
      return;
    }
    if (next == nullptr) return;
    // A frame written in pieces is one message of several WebSocket frames, which the page's
    // socket joins; nothing else is written between its pieces.
    const bool last = !next->reader || !next->more;
    ws_.async_write_some(last, net::buffer(next->text), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->onWrite(ec);
    });
  }

  void onWrite(beast::error_code ec) {
    Outgoing* written = nullptr;  // stays in place: only this strand removes it
    {
      std::lock_guard lock(mu_);
      written = &queue_.front();
    }
    Outgoing& front = *written;
    const size_t writtenBytes = front.text.size();
    if (!ec && front.reader && front.more) {
      nextPiece(front, true);
      std::lock_guard lock(mu_);
      queuedBytes_ = queuedBytes_ - writtenBytes + front.text.size();
    } else {
      std::lock_guard lock(mu_);
      queuedBytes_ -= writtenBytes;
      queue_.pop_front();
      if (ec) {
        closed_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        writing_ = false;
        return;
      }
    }
    writeNext();
  }

  void abort() {
    beast::get_lowest_layer(ws_).close();
    finish();
  }

  // Leaves the server's client list (once the connection has ended, from any path).
  void finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    std::lock_guard lock(shared_->mu);
    if (shared_->clients.erase(shared_from_this()) > 0) shared_->changed.notify_all();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;  // used by the read loop only
  const std::shared_ptr<Shared> shared_;

  std::mutex mu_;
  std::deque<Outgoing> queue_;     // guarded by mu_; the front is being written while writing_
  size_t queuedBytes_ = 0;         // guarded by mu_
  bool writing_ = false;           // guarded by mu_: a write (or the close) is under way
  bool closed_ = false;            // guarded by mu_: nothing more is queued or written
  bool closeWhenIdle_ = false;     // guarded by mu_
};

// One HTTP connection: checks each request, serves the page's files, and hands a WebSocket
// upgrade over to a WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), strand_(stream_.get_executor()), shared_(std::move(shared)) {}

  ~HttpSession() { unlist(); }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // Closes the connection soon (on its strand), unless it has become a bridge meanwhile. Any
  // thread: stream_ itself is touched on the strand only.
  void evict() {
    net::post(strand_, [self = shared_from_this()] {
      if (self->handedOver_) return;
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  // Where this session stands in Shared::pending (guarded by Shared::mu).
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> slot;

 private:
  // Leaves Shared::pending (when still listed).
  void unlist() {
    std::lock_guard lock(shared_->mu);
    if (slot) shared_->pending.erase(*slot);
    slot.reset();
  }

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBodyBytes);
    stream_.expires_after(shared_->options.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    http::request<http::string_body> request = parser_->release();
    const uint16_t port = shared_->port;

    if (!hostAllowed(view(request[http::field::host]), port)) {
      return respond(request, http::status::forbidden, "请求的 Host 不是本机服务地址");
    }
    if (!originAllowed(view(request[http::field::origin]), port)) {
      return respond(request, http::status::forbidden, "不允许来自其他来源的请求");
    }
    std::optional<RequestTarget> target = parseTarget(view(request.target()));
    if (!target) return respond(request, http::status::bad_request, "请求地址格式错误");
    bool tokenOk = tokenMatches(target->token, shared_->options.token);

    if (websocket::is_upgrade(request)) {
      if (target->path != kBridgePath) return respond(request, http::status::not_found, "没有这个地址");
      if (!tokenOk) return respond(request, http::status::forbidden, "访问令牌无效");
      unlist();
      handedOver_ = true;
      std::make_shared<WsSession>(std::move(stream_), shared_)->accept(std::move(request));
      return;
    }
    if (request.method() != http::verb::get) {
      return respond(request, http::status::method_not_allowed, "只支持 GET 请求");
    }
    if (target->path == kBridgePath) {
      return respond(request, http::status::bad_request, "此地址只接受 WebSocket 连接");
    }
    Asset asset;
    if (!shared_->options.assets.find(target->path, &asset)) {
      return respond(request, http::status::not_found, "没有这个文件");
    }
    if (asset.path == AssetTable::kIndex && !tokenOk) {
      return respond(request, http::status::forbidden, "访问令牌无效");
    }
    respond(request, http::status::ok, std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()), asset.mimeType);
  }

  void respond(const http::request<http::string_body>& request, http::status status, std::string body,
               std::string_view type = "text/plain; charset=utf-8") {
    auto res = std::make_shared<http::response<http::string_body>>(status, request.version());
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    // The page's address carries the token: never pass it on.
    res->set("Referrer-Policy", "no-referrer");
    res->keep_alive(request.keep_alive() && status == http::status::ok);
    res->body() = std::move(body);
    res->prepare_payload();
    stream_.expires_after(shared_->options.requestTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return;
      if (res->need_eof()) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  const net::any_io_executor strand_;  // stream_'s, kept: stream_ moves to a WsSession
  beast::flat_buffer buffer_;
  const std::shared_ptr<Shared> shared_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool handedOver_ = false;  // on the strand: stream_ now belongs to a WsSession
};

void Shared::releaseCall(size_t bytes) {
  std::vector<std::weak_ptr<WsSession>> waiting;
  {
    std::lock_guard lock(mu);
    callBytesInFlight -= bytes;
    waiting.swap(waitingForBudget);
  }
  for (const auto& weak : waiting) {
    if (auto session = weak.lock()) {
      net::post(session->executor(), [session] { session->handleWhenAdmitted(); });
    }
  }
}

bool Shared::admitConnection(const std::shared_ptr<HttpSession>& session) {
  std::shared_ptr<HttpSession> evicted;
  {
    std::lock_guard lock(mu);
    const bool full = pending.size() >= options.maxPendingConnections ||
                      pending.size() + clients.size() >= options.maxConnections;
    if (full) {
      if (pending.empty()) return false;
      // The oldest that is still alive: one whose last owner is gone unlists itself.
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if ((evicted = it->lock())) {
          evicted->slot.reset();
          pending.erase(it);
          break;
        }
      }
    }
    session->slot = pending.insert(pending.end(), session);
  }
  if (evicted) evicted->evict();
  return true;
}

// The connected pages now.
std::vector<std::shared_ptr<WsSession>> clientsOf(const Shared& shared) {
  std::lock_guard lock(shared.mu);
  return {shared.clients.begin(), shared.clients.end()};
}

Result<std::unique_ptr<tcp::acceptor>> listenOn(net::io_context& io, uint16_t port) {
  auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(io));
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(formatMessage("无法在 127.0.0.1:%d 上监听：%s", int(port), ec.message()));
  return acceptor;
}

}  // namespace

struct BridgeServer::Impl {
  net::io_context io{kIoThreads};
  std::unique_ptr<tcp::acceptor> acceptor;     // used on its own strand
  std::unique_ptr<net::steady_timer> retry;    // on the acceptor's strand
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<std::thread> threads;
  std::once_flag stopOnce;

  void accept() {
    acceptor->async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry->expires_after(kAcceptRetryDelay);
        retry->async_wait([this](beast::error_code) {
          if (acceptor->is_open()) accept();
        });
        return;
      }
      auto session = std::make_shared<HttpSession>(std::move(socket), shared);
      if (shared->admitConnection(session)) session->run();
      accept();
    });
  }
};

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(Options options) {
  if (options.runner == nullptr || !options.call) return fail("BridgeServer: runner and call are required");
  auto impl = std::make_unique<Impl>();
  auto acceptor = listenOn(impl->io, options.port);
  if (!acceptor) return fail(acceptor.error());
  impl->acceptor = std::move(*acceptor);
  impl->retry = std::make_unique<net::steady_timer>(impl->acceptor->get_executor());
  if (options.token.empty()) options.token = newToken();
  impl->shared->port = impl->acceptor->local_endpoint().port();
  if (options.maxConnections == 0) {
    const size_t limit = openFileLimit();
    options.maxConnections = limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2;
  }
  impl->shared->options = std::move(options);
  impl->accept();
  for (int i = 0; i < kIoThreads; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(std::chrono::milliseconds(0)); }

uint16_t BridgeServer::port() const { return impl_->shared->port; }

const std::string& BridgeServer::token() const { return impl_->shared->options.token; }

std::string BridgeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

void BridgeServer::emit(std::string_view name, const Json& args) {
  if (clientCount() == 0) return;  // nothing to serialise for
  send(eventFrame(name, args));
}

void BridgeServer::emitText(std::string_view name, std::string_view args) {
  if (clientCount() == 0) return;
  send(eventFrameText(name, args));
}

void BridgeServer::emitStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
  for (const auto& client : clientsOf(*impl_->shared)) client->sendStream(eventFrameHead(name), args->read());
}

void BridgeServer::send(const std::string& frame) {
  for (const auto& client : clientsOf(*impl_->shared)) client->send(frame);
}

size_t BridgeServer::clientCount() const {
  std::lock_guard lock(impl_->shared->mu);
  return impl_->shared->clients.size();
}

void BridgeServer::stop(std::chrono::milliseconds grace) {
  std::call_once(impl_->stopOnce, [&] {
    auto deadline = std::chrono::steady_clock::now() + grace;
    Shared& shared = *impl_->shared;
    {
      std::lock_guard lock(shared.mu);
      shared.stopping = true;
    }
    net::post(impl_->acceptor->get_executor(), [impl = impl_.get()] {
      beast::error_code ec;
      impl->acceptor->close(ec);
      impl->retry->cancel();
    });
    // Calls in flight may still queue their replies: let them, within the grace period.
    shared.options.runner->drain(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));

    std::unique_lock lock(shared.mu);
    for (const auto& client : shared.clients) client->closeWhenIdle();
    shared.changed.wait_until(lock, deadline, [&] { return shared.clients.empty(); });
    for (const auto& client : shared.clients) client->abortSoon();
    lock.unlock();

    impl_->io.stop();
    for (std::thread& t : impl_->threads) t.join();
    lock.lock();
    shared.clients.clear();
  });
}
