// The arguments of an "rcu-records" event ([session ID, [record, …]]) written piece by piece as
// the page's delivery pulls them. A read reports its records every 100 ms, tens of thousands of
// records and megabytes of text at a time: written by the delivery instead of the read, the text
// costs the read nothing while it waits for its next block.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/sinks.h"
#include "rculog/log_parser.h"

// The records of `frames`, found by the scanner in `fed` (the bytes it was fed), for the session
// `sessionID`. Keeps a copy of the frames and of the bytes they lie in, so the caller may go on
// changing both.
std::shared_ptr<const EventTextSource> recordsEventArgs(const std::string& sessionID, ByteView fed,
                                                        std::span<const LogFrame> frames);
