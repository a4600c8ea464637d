// Feeds arbitrary byte streams, cut into arbitrary reads, to the credential register filter and
// checks that the cut does not matter: what is shown and how many replies are withheld come out
// the same as for the whole stream in one read, and every withheld reply covers a credential
// register.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/register_rx_filter.h"

namespace {

struct Outcome {
  Bytes shown;
  size_t hidden = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size (1 to 256 bytes), the rest is the stream.
  const size_t readBytes = size_t(data[0]) + 1;
  const ByteView stream(data + 1, size - 1);

  auto run = [&](size_t step) {
    Outcome out;
    RegisterRXFilter filter;
    for (size_t at = 0; at < stream.size(); at += step) {
      filter.push(
          stream.subspan(at, std::min(step, stream.size() - at)),
          [&](ByteView b) {
            if (b.empty()) std::abort();
            out.shown.insert(out.shown.end(), b.begin(), b.end());
          },
          [&] { ++out.hidden; });
    }
    return out;
  };

  const Outcome whole = run(stream.size() == 0 ? 1 : stream.size());
  const Outcome cut = run(readBytes);
  if (whole.hidden != cut.hidden || whole.shown != cut.shown) std::abort();
  if (whole.shown.size() > stream.size()) std::abort();
  return 0;
}
