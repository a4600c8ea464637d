// Reading and writing named register fields as whole 32-bit words, over any transport: the
// caller supplies a register read and a command exchange (the serial line or the network).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "serialhost/register_edits.h"

// One register word as read: JSON members "Offset" and "Value".
struct SerialHostRegister {
  uint32_t Offset = 0;
  uint32_t Value = 0;

  bool operator==(const SerialHostRegister&) const = default;
};

void to_json(Json& j, const SerialHostRegister& r);
void from_json(const Json& j, SerialHostRegister& r);

inline constexpr std::string_view kReadRegisterFieldsAction = "read-register-fields";
inline constexpr std::string_view kWriteRegisterFieldsAction = "write-register-fields";
inline constexpr size_t kMaxRegistersPerPacket = 10;

// Reads the words at the given offsets (1 to kMaxRegistersPerPacket) from the host and returns
// them in the same order, or the transport's error.
using RegisterReadFn = std::function<Result<std::vector<SerialHostRegister>>(const std::vector<uint32_t>& offsets)>;

// Sends one host command and returns exactly `replyLength` bytes of reply data, or an error.
// With `protectedFlag` the transport keeps the data out of its logs.
using RegisterExchangeFn =
    std::function<Result<Bytes>(uint8_t command, ByteView data, size_t replyLength, bool protectedFlag)>;

// What to do: Action is kWriteRegisterFieldsAction to write the patches, anything else reads
// the selection of FieldGroup and FieldIDs (see serialRegisterSelection).
struct RegisterFieldsRequest {
  std::string Action;
  std::string FieldGroup;
  std::vector<std::string> FieldIDs;
};

// Field ID → text form; sent to the page as the JSON object FieldValues.
using RegisterFieldValues = std::map<std::string, std::string>;

// Reads the selected fields, or writes the patches (from prepareRegisterEdits) and reads them
// back, and returns the texts of the fields involved.
//
// Reads go in packets of at most 10 words: first the words of the plain fields (with the length
// field of every domain), then those of the credential fields; a packet never mixes the two.
// Writes change only the patched bytes of each word (read-modify-write), skip words whose value
// would not change, send at most 10 words per write command (0x06), never mix credential-area
// words with others in one packet and send credential packets with the protected flag. After a
// write everything is read again and every patch must read back as written.
//
// Errors name what had happened already: the packet that failed and the words read so far, or
// how many words the host had confirmed before a write failed. Runs on the caller's thread;
// the operations are called on it too, one at a time.
Result<RegisterFieldValues> runRegisterFields(const std::vector<FieldPatch>& patches, const RegisterReadFn& read,
                                              const RegisterExchangeFn& exchange,
                                              const RegisterFieldsRequest& request);
