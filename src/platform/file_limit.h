// The process's limit on open descriptors. Every connection, serial port, socket and file the
// program holds counts against it; the distribution's default soft limit (1,024) is far below
// what the hard limit usually allows.
//
// Functions only; safe from any thread.
#pragma once

#include <cstddef>

// Raises the soft limit to the hard limit (does nothing when that fails); returns the soft
// limit in effect afterwards.
size_t raiseOpenFileLimit();

// The soft limit in effect now.
size_t openFileLimit();
