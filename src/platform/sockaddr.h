// Conversions between our IPv4 UDP address and the socket API's, for code that calls the
// socket functions itself (UdpSocket, the simulator's listeners).
#pragma once

#include <netinet/in.h>

#include "platform/ipv4.h"

sockaddr_in toSockaddr(UdpAddress address);
UdpAddress fromSockaddr(const sockaddr_in& address);
