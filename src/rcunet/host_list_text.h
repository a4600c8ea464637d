// The JSON text of the host list ("rcu-hosts"), written host by host. A search round of a large
// LAN changes few of its thousands of hosts, so the text of a host that is the same as in the
// last list is reused instead of written again; the result is byte for byte what toJson() makes
// of the list as a Json value.
//
// Thread rules: not thread-safe; one list at a time (the publisher's emitting is serialised).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rcunet/rcu_types.h"

class HostListText {
 public:
  // The list `[host, …]` as JSON text, in the order given.
  std::string write(const std::vector<std::shared_ptr<const RCUHost>>& hosts);

 private:
  struct Written {
    std::shared_ptr<const RCUHost> host;
    std::string text;
  };
  std::unordered_map<std::string, Written> last_;  // by host ID: the hosts of the last list
  size_t lastBytes_ = 0;                           // the size of the last list's text
};
