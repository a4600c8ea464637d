#include "rcunet/host_list_text.h"

#include <utility>


std::string HostListText::write(const std::vector<std::shared_ptr<const RCUHost>>& hosts) {
  std::unordered_map<std::string, Written> now;
  now.reserve(hosts.size());
  std::string out = "[";
  // Room for about as much as the last list took.
  out.reserve(lastBytes_ + lastBytes_ / 8);
  for (const auto& host : hosts) {
    Written written;
    auto it = last_.find(host->ID);
    // An entry already taken by this list (a second host of one ID) is written anew.
    if (it != last_.end() && it->second.host && (it->second.host == host || *it->second.host == *host)) {
      written = std::move(it->second);
    } else {
      appendHostJson(written.text, *host);
    }
    written.host = host;
    if (out.size() > 1) out += ',';
    out += written.text;
    now.insert_or_assign(host->ID, std::move(written));
  }
  out += ']';
  last_ = std::move(now);
  lastBytes_ = out.size();
  return out;
}
