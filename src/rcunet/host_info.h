// The host information reply (command 0xB1 from a host, either head): the items of its data,
// read at absolute offsets, and the host record it makes. Pure functions, safe from any thread.
#pragma once

#include <map>
#include <string>

#include "base/bytes.h"
#include "link/rcu_packet.h"
#include "rcunet/rcu_types.h"

// The information items that `data` holds completely, by key ("房号" → "1203"). Texts follow
// the RCU text rule; addresses are dotted; integers are unsigned 32-bit little-endian decimals.
std::map<std::string, std::string> decodeHostInfo(ByteView data);

// The host that `reply` (with its Peer set) describes: MAC from the AA56 header or, in the AA55
// form, from data bytes 87–92 when present; all-zero and all-FF MACs count as unknown. Online,
// Missed 0.
RCUHost hostFromInfoReply(const RCUPacket& reply);
