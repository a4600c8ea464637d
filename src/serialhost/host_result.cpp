/*
 * Maps the action results to and from JSON; the models are reset before reading, so no old text
 * survives.
 */
#include "serialhost/host_result.h"

void to_json(Json& j, const SerialHostModels& m) { j = Json{{"Module", m.Module}, {"Board", m.Board}}; }

void from_json(const Json& j, SerialHostModels& m) {
  m = {};
  readMember(j, "Module", m.Module);
  readMember(j, "Board", m.Board);
}

void to_json(Json& j, const SerialHostResult& r) {
  // Registers and FieldValues start as an empty list and object, so they keep that form without
  // entries.
  j = Json{{"Message", r.Message},
           {"Models", r.Models},
           {"MAC", r.MAC},
           {"DebugMask", r.DebugMask},
           {"Registers", Json::array()},
           {"FieldValues", Json::object()}};
  for (const SerialHostRegister& reg : r.Registers) j["Registers"].push_back(reg);
  for (const auto& [id, text] : r.FieldValues) j["FieldValues"][id] = text;
}
