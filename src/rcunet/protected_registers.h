// Register packets (read replies 0x30, writes 0x31) whose bytes must stay out of the logs: those
// that carry a credential register (offsets 0x218–0x247).
#pragma once

#include "base/bytes.h"

// True when a register packet's data (count byte, then records of a 4-byte offset and a 4-byte
// value) has a complete record whose register overlaps the credential registers.
bool registerRecordsTouchCredentials(ByteView data);
