// The page's method for the serial tool's state as the backend holds it. The page keeps its own
// picture from the events it hears; a page that starts again (a reload in serve mode, a second
// browser tab) has heard none of them, so it asks here: whether a link is open and with what,
// which task runs, and whether a serial host operation holds the line.
#include <memory>
#include <string>

#include "app/app.h"
#include "link/link.h"

namespace {

// SerialState(): the open link's settings (empty texts and zeros when none is open), the
// running burning task's action ("" when none runs) and whether a serial host operation runs
// (it holds the same task slot). JSON members are the field names.
struct SerialState {
  bool Connected = false;
  std::string Mode;
  std::string Port;
  std::string LocalIP;
  int LocalPort = 0;
  std::string RemoteIP;
  int RemotePort = 0;
  int AppBaud = 0;
  std::string Task;
  bool HostBusy = false;
};

void to_json(Json& j, const SerialState& s) {
  j = Json{{"AppBaud", s.AppBaud},       {"Connected", s.Connected}, {"LocalIP", s.LocalIP},
           {"LocalPort", s.LocalPort},   {"Mode", s.Mode},           {"Port", s.Port},
           {"RemoteIP", s.RemoteIP},     {"RemotePort", s.RemotePort}, {"Task", s.Task},
           {"HostBusy", s.HostBusy}};
}

}  // namespace

void App::bindStateMethods() {
  methods_.bind("SerialState", [this] {
    std::lock_guard lock(mu_);
    SerialState state;
    if (link_ && linkConfig_) {
      const Config& c = *linkConfig_;
      state = SerialState{.Connected = true,
                          .Mode = c.mode,
                          .Port = c.port,
                          .LocalIP = c.localIP,
                          .LocalPort = c.localPort,
                          .RemoteIP = c.remoteIP,
                          .RemotePort = c.remotePort,
                          .AppBaud = c.appBaud};
    }
    if (cancel_) {
      state.Task = taskAction_;
      state.HostBusy = taskAction_.empty();  // a host operation registers no action
    }
    return state;
  });
}
