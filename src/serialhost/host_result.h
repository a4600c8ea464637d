// The result record of an RCU host maintenance action, over the serial line or the network:
// what the action obtained, also when it failed part-way. Sent to the page as a JSON object.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "serialhost/register_access.h"

// The host's two model texts. JSON members "Module" and "Board".
struct SerialHostModels {
  std::string Module;
  std::string Board;
};

void to_json(Json& j, const SerialHostModels& m);
void from_json(const Json& j, SerialHostModels& m);

// Each action fills only the members it concerns; the others stay empty. JSON members as named;
// Registers is always a list and FieldValues always an object.
struct SerialHostResult {
  std::string Message;                      // a status line for the user
  SerialHostModels Models;                  // models read back
  std::string MAC;                          // "34:D0:%02X:%02X:%02X:%02X"
  int DebugMask = 0;                        // the mask the host's echo confirmed
  std::vector<SerialHostRegister> Registers;  // registers read, in request order
  RegisterFieldValues FieldValues;          // field ID → text
};

void to_json(Json& j, const SerialHostResult& r);
