// What a host call came to, in one value: success or the system's error code (Status), and a
// value or the Status that says why there is none (Result). Codes are Win32 error numbers on
// every host (ErrorCode).
#ifndef TOLVAR_PLATFORM_STATUS_H_
#define TOLVAR_PLATFORM_STATUS_H_

#include <cstdint>
#include <optional>
#include <utility>

namespace tolvar {

// Win32 error numbers, the numbering every host reports in.
namespace ErrorCode {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kBusy = 170;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kFileInvalid = 1006;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kCantResolveFilename = 1921;
}  // namespace ErrorCode

// The outcome of a host call: success, or the system's error code (Win32 numbering, ErrorCode).
class Status {
 public:
  Status() = default;  // success

  // A failure; code is never 0 (0 becomes ErrorCode::kGenFailure).
  static Status Error(std::uint32_t code) {
    return Status(code == ErrorCode::kSuccess ? ErrorCode::kGenFailure : code);
  }

  bool ok() const { return code_ == ErrorCode::kSuccess; }
  std::uint32_t code() const { return code_; }  // 0 on success

  friend bool operator==(const Status&, const Status&) = default;

 private:
  explicit Status(std::uint32_t code) : code_(code) {}

  std::uint32_t code_ = ErrorCode::kSuccess;
};

// A value, or the Status that says why there is none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // success
  // A failure; an ok failure, which callers must not give, is taken as kGenFailure.
  Result(Status failure)
      : status_(failure.ok() ? Status::Error(ErrorCode::kGenFailure) : failure) {}

  bool ok() const { return value_.has_value(); }
  Status status() const { return status_; }  // ok() when there is a value
  std::uint32_t code() const { return status_.code(); }

  // The value; only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_STATUS_H_
