/*
 * Receives datagrams on a thread of its own, passes the data of pass-through packets to the
 * PassThrough object and sends each answer back to the datagram's sender.
 */
#include "sim/udp_host.h"

#include "link/rcu_commands.h"
#include "link/rcu_packet.h"

Result<std::unique_ptr<UdpPassThroughHost>> UdpPassThroughHost::start(PassThrough& passThrough, UdpAddress local) {
  auto socket = UdpSocket::bind(local);
  if (!socket) return fail(socket.error());
  return std::unique_ptr<UdpPassThroughHost>(new UdpPassThroughHost(passThrough, std::move(*socket)));
}

// The thread starts during initialisation and uses socket_ at once, so server_ has to be
// initialised after it.
UdpPassThroughHost::UdpPassThroughHost(PassThrough& passThrough, std::unique_ptr<UdpSocket> socket)
    : passThrough_(passThrough), socket_(std::move(socket)), server_([this] { serve(); }) {}

UdpPassThroughHost::~UdpPassThroughHost() {
  // Closing the socket makes receive() report Closed, which ends serve(); joining first would wait
  // for a loop nobody has stopped.
  socket_->close();
  server_.join();
}

void UdpPassThroughHost::serve() {
  Bytes buffer(65536);
  for (;;) {
    const UdpReceived got = socket_->receive(buffer);
    if (got.status == UdpReceiveStatus::Closed || got.status == UdpReceiveStatus::Failed) return;
    if (got.status != UdpReceiveStatus::Ok) continue;
    auto packet = decodeRCU(ByteView(buffer.data(), got.size));
    if (!packet || packet->cmd != rcucmd::kPassThrough) continue;
    const UdpAddress peer = got.sender;
    passThrough_.handle(packet->data, [&](uint8_t cmd, ByteView data) {
      (void)socket_->sendTo(peer, udpFrame(cmd, data));
    });
  }
}
