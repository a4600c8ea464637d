// The page's method of RCU host maintenance over the serial line: SerialHostOperation, which
// holds the serial tool's task slot (shared with the burning task) while it runs on the caller's
// thread, and the event "serial-control-progress".
#include <memory>
#include <stop_token>

#include "app/app.h"
#include "link/link.h"
#include "serialhost/operations/serial_host_operation.h"

namespace {

constexpr char kNeedsIdleSerialLink[] = "RCU 主机操作需要空闲的串口直连";

}  // namespace

void App::bindSerialHostMethods() {
  methods_.bind("SerialHostOperation", [this](SerialHostRequest request) -> Result<SerialHostResult> {
    auto plan = planSerialHostOperation(std::move(request));
    if (!plan) return fail(plan.error());

    // Take the slot: from here on nothing else uses the link, and Stop cancels this operation.
    std::stop_source stop;
    std::shared_ptr<Link> link;
    uint8_t sn = 0;
    auto finished = std::make_shared<Signal>();
    {
      std::lock_guard lock(mu_);
      if (shuttingDown_ || !link_ || link_->isUdp() || cancel_) return fail(kNeedsIdleSerialLink);
      link = link_;
      sn = sn_;
      cancel_ = [stop]() mutable { stop.request_stop(); };
      finished_ = finished;
    }

    SerialHostLine line(stop.get_token(), std::move(link), *this, sn, std::chrono::milliseconds(plan->request.TimeoutMS));
    // Given back on every way out, also when the operation throws.
    struct SlotRelease {
      App& app;
      std::stop_source& stop;
      const SerialHostLine& line;
      Signal& finished;
      ~SlotRelease() {
        stop.request_stop();
        {
          std::lock_guard lock(app.mu_);
          app.sn_ = line.sn();
          app.cancel_ = nullptr;
          app.finished_ = nullptr;
        }
        finished.raise();
      }
    } release{*this, stop, line, *finished};

    SerialHostOutcome outcome = runSerialHostOperation(
        line, *plan, [this](const DeviceControlResult& r) { event("serial-control-progress", Json::array({r})); });
    if (!outcome.status) return fail(outcome.status.error());
    return outcome.result;
  });
}
