// Conversions between our IPv4 UDP address and the socket API's, for code that calls the
// socket functions itself (UdpSocket, the simulator's listeners).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include "platform/ipv4.h"

sockaddr_in toSockaddr(UdpAddress address);
UdpAddress fromSockaddr(const sockaddr_in& address);
