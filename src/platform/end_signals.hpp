#pragma once
// The signals that ask the program to end (SIGTERM at a logout or shutdown,
// SIGINT from a terminal, SIGHUP when the terminal goes), turned into a
// readable file descriptor, so the event loop ends the program as closing
// the window does instead of the signal ending it on the spot.

#include "error/error.hpp"

namespace dovu::platform {

// Process-wide: only `main` calls it, once. From then on each of the three
// signals writes one byte into a pipe whose reading end is returned
// (non-blocking, close-on-exec). Programs this process starts get the
// signals' default action back when they load their own code.
Result<int> catch_end_signals();

// Empties the pipe after it became readable; true when a signal came.
bool take_end_signals(int fd);

}  // namespace dovu::platform
