// Serve mode's bridge: the page's files over HTTP and, over one WebSocket per page, the page's
// calls and the backend's events. Listens on 127.0.0.1 only; access rules in bridge_access.h,
// frame texts in call_frame.h, the whole protocol in README.md beside this file.
//
//   GET /?token=TOKEN            the page (index.html); 403 without the right token
//   GET /<file>                  the page's other files (they hold nothing secret)
//   ws  /bridge?token=TOKEN      calls, replies and events
//
// Each call runs on a thread of the CallRunner and its reply is queued on the connection it
// came from; events are queued on every connection. A connection writes its queue one frame at
// a time, in order; an event written piece by piece (emitStream) goes out as one message of
// several WebSocket frames, each piece made when the one before has been written. The queue is
// bounded: when a client stops reading and its queue would grow past the bound, the server
// drops that connection (and says so on standard error) rather than block the emitter or grow
// without end; an event larger than the bound must therefore be written piece by piece.
//
// What anyone on the machine can make it hold is bounded too, so that the page and the rest of
// the program (saves, journals, the serial port) never run out of descriptors or memory:
//   - connections that have not opened the bridge with the token: at most maxPendingConnections,
//     each closed when its request does not arrive within requestTimeout; a new one over the
//     cap closes the oldest;
//   - all connections together: at most maxConnections (by default the descriptor limit less a
//     reserve for the rest of the program);
//   - call frames: at most maxFrameBytes each, and maxCallBytesInFlight of call text at once
//     between the frame's arrival and its reply; a connection whose frame would pass that
//     bound reads nothing more until calls in flight have ended.
//
// Thread rules: emit(), stop() and the accessors may be called from any thread, also from
// inside a call. The server must outlive the calls it started: stop() gives them a grace
// period, and whoever owns the CallRunner waits for the rest before destroying the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/sinks.h"
#include "shell/assets.h"
#include "shell/call_frame.h"
#include "shell/call_runner.h"

class BridgeServer {
 public:
  static constexpr size_t kDefaultMaxClientQueueBytes = 64 * 1024 * 1024;
  // The largest call the page sends is a log export's text (up to about 20 MiB) or a firmware
  // file chosen in the page.
  static constexpr size_t kDefaultMaxFrameBytes = 32 * 1024 * 1024;
  static constexpr size_t kDefaultMaxCallBytesInFlight = 64 * 1024 * 1024;
  static constexpr size_t kDefaultMaxPendingConnections = 64;
  static constexpr std::chrono::seconds kDefaultRequestTimeout{10};
  // Descriptors left to the rest of the program when maxConnections is derived from the limit.
  static constexpr size_t kDescriptorReserve = 256;

  struct Options {
    uint16_t port = 0;  // 0 = any free port
    std::string token;  // empty = a new random token (newToken())
    AssetTable assets{{}};
    CallFn call;
    CallRunner* runner = nullptr;  // required; must outlive the server
    size_t maxClientQueueBytes = kDefaultMaxClientQueueBytes;
    size_t maxFrameBytes = kDefaultMaxFrameBytes;  // larger call frames close the connection
    size_t maxCallBytesInFlight = kDefaultMaxCallBytesInFlight;
    size_t maxPendingConnections = kDefaultMaxPendingConnections;
    size_t maxConnections = 0;  // 0 = the open-descriptor limit less kDescriptorReserve
    std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;
  };

  // Binds 127.0.0.1:port, starts the I/O threads and accepts connections. Fails with the
  // system's reason when the port cannot be bound.
  static Result<std::unique_ptr<BridgeServer>> start(Options options);

  // Stops the server (stop() with no grace period) when it is still running.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  // The address of the page: "http://127.0.0.1:PORT/?token=TOKEN".
  std::string url() const;

  // Queues the event on every connected page. Never blocks on a client.
  void emit(std::string_view name, const Json& args);
  // The same with `args` already written as JSON text.
  void emitText(std::string_view name, std::string_view args);
  // The same with `args` written piece by piece: each page gets a reader of its own, pulled as
  // its connection takes the pieces, so the text is never held whole.
  void emitStream(std::string_view name, std::shared_ptr<const EventTextSource> args);

  // Stops accepting, then gives the calls in flight until `grace` has passed to finish, and
  // the connections the rest of it to write what is queued (so a reply already queued, and
  // every event, still reaches its client); then closes every connection and ends the I/O
  // threads. Refuses calls from then on. Idempotent.
  void stop(std::chrono::milliseconds grace);

  // Number of WebSocket clients connected now.
  size_t clientCount() const;

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  // Queues `frame` to every connected page.
  void send(const std::string& frame);
  std::unique_ptr<Impl> impl_;
};
