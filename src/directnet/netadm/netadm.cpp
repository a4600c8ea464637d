/*
 * Turns one JSON request into one operation on the given adapter backend; any error returned on
 * the way ends up in the same reply envelope as a result would.
 */
#include "directnet/netadm/netadm.h"

#include "directnet/direct_run.h"

namespace {

Result<Json> dispatch(std::string_view requestText, LinuxNetwork& network) {
  auto request = parseJson(requestText);
  if (!request) return fail(request.error());
  if (!request->is_object()) return fail("网卡操作请求无效");
  std::string action;
  std::string id;
  DirectSnapshot snapshot;
  try {
    // All three are read whatever the action, so a member that throws here fails even an
    // "adapters" request, before the network is touched.
    readMember(*request, "Action", action);
    readMember(*request, "ID", id);
    readMember(*request, "Snapshot", snapshot);
  } catch (const Json::exception& e) {
    return fail(std::string("网卡操作请求无效：") + e.what());
  }
  if (action == "adapters") {
    auto adapters = network.adapters();
    if (!adapters) return fail(adapters.error());
    return Json(*adapters);
  }
  if (action == "snapshot") {
    auto taken = network.snapshot(id);
    if (!taken) return fail(taken.error());
    return Json(*taken);
  }
  if (action == "set") {
    if (Status applied = network.apply(snapshot); !applied) return fail(applied.error());
    // Answers what the adapter reads back, not an echo of the target; if this read fails, the
    // reply is an error although the change was already applied.
    auto taken = network.snapshot(snapshot.AdapterID);
    if (!taken) return fail(taken.error());
    return Json(*taken);
  }
  // Actions match exactly, so "Set" ends here too.
  return fail(kDirectUnknownAction);
}

}  // namespace

std::string netAdmReply(std::string_view request, LinuxNetwork& network) {
  Result<Json> data = dispatch(request, network);
  if (!data) return toJson(Json{{"OK", false}, {"Error", data.error().message()}});
  return toJson(Json{{"OK", true}, {"Data", *data}});
}
