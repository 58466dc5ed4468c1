// The one way any part of Tolvar writes text: one formatted message, written whole.
#ifndef TOLVAR_CLI_MESSAGE_H_
#define TOLVAR_CLI_MESSAGE_H_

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

}  // namespace tolvar

#endif  // TOLVAR_CLI_MESSAGE_H_
