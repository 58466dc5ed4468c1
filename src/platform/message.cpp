// PrintMessage: printf-style formatting into a fixed buffer, one write per message.
#include "platform/message.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tolvar {
namespace {

void PrintFormatted(Host& host, const char* format, va_list args) {
  char buffer[kMessageBufferSize];
  va_list retry;
  va_copy(retry, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length < 0) {
    va_end(retry);
    return;
  }
  if (length < kMessageBufferSize) {
    va_end(retry);
    host.WriteOutput(std::string_view(buffer, static_cast<std::size_t>(length)));
    return;
  }
  // Too long for the buffer: format again into storage of the exact size.
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, retry);
  va_end(retry);
  large.resize(static_cast<std::size_t>(length));
  host.WriteOutput(large);
}

}  // namespace

void PrintMessage(Host& host, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFormatted(host, format, args);
  va_end(args);
}

void PrintProgress(const Reporter& reporter, const char* format, ...) {
  if (!reporter.verbose) return;
  va_list args;
  va_start(args, format);
  PrintFormatted(reporter.host, format, args);
  va_end(args);
}

}  // namespace tolvar
