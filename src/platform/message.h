// The one way any part of Tolvar writes text: one formatted message, written whole; and the
// small reporting context that the layers pass down instead of the option set.
#ifndef TOLVAR_PLATFORM_MESSAGE_H_
#define TOLVAR_PLATFORM_MESSAGE_H_

#include "platform/host.h"

namespace tolvar {

// The size of the message buffer: messages of up to kMessageBufferSize - 1 characters are
// formatted in place. A longer one is formatted into a buffer of its own size and still written
// whole, never cut and never written past the buffer.
inline constexpr int kMessageBufferSize = 512;

// Formats one message with the printf conversions %s (with precision), %u, %d, %X, a width and
// the - flag, and hands it to the host's standard output as one piece. A failed write is not
// reported.
void PrintMessage(Host& host, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Where messages go and whether progress and listings are wanted. Errors and results are
// printed whatever verbose says; the caller decides which is which.
struct Reporter {
  Host& host;
  bool verbose = true;
};

// PrintMessage, only when reporter.verbose is on.
void PrintProgress(const Reporter& reporter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_MESSAGE_H_
