#pragma once
// The seven calls of the encoder library as messages, so that they can be made in another
// process: a call (which function, three integers, bytes) and its answer (the function's result,
// bytes). TEncoderFunctions opens the library and finds its functions; Perform makes one call on
// it. The helper process t307v9-helper and the in-process link (benchmarks) both use them.
//
// On the pipe between the program and its helper every message is one frame, little-endian,
// length first, so any byte may travel:
//   call:   u32 size of the rest | u32 sequence | u8 function | i32 argument x 3 | data
//   answer: u32 size of the rest | u32 sequence | i32 result | data
// An answer repeats its call's sequence number, so one that is not the answer to the call just
// made (a frame the library itself wrote into the channel) is told from it. The helper's first
// frame, before any call, is its greeting: an answer numbered GreetingSequence, with result 0
// when the library and its seven functions were found, else -1 and the reason as data (UTF-8).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "DynamicLibrary.h"
#include "libInterfaceT307V9.h"

namespace doorlock {

enum class TEncoderFunction : std::uint8_t {
  DriverCreate = 1,         // Args: model, baud rate, reserved; Data: port name (code page 936)
  DriverRefDeallocate = 2,  // Args: handle
  CreateGuestCard = 3,      // Args: handle; Data: the 28-byte record, sent and answered
  ReadGuestCardInfo = 4,    // Args: handle; Data: the 28-byte record, sent and answered
  DestroyGuestCard = 5,     // Args: handle
  GetLastErrno = 6,         //
  StrErrno = 7,             // Args: code, capacity; answered Data: the message up to its NUL
};

struct TEncoderCall {
  TEncoderFunction Function = TEncoderFunction::GetLastErrno;
  std::int32_t Args[3] = {0, 0, 0};
  std::string Data;
  std::uint32_t Sequence = 0;  // set by the link that sends it
};

struct TEncoderAnswer {
  std::int32_t Result = 0;
  std::string Data;
  std::uint32_t Sequence = 0;  // the call's
};

inline constexpr std::uint32_t GreetingSequence = 0;

// The largest frame either side accepts (the size field's value).
inline constexpr std::uint32_t MaxEncoderFrame = 4096;
inline constexpr std::size_t EncoderFrameHeader = 4;

// Whole frames, size field included.
std::string EncodeCall(const TEncoderCall& call);
std::string EncodeAnswer(const TEncoderAnswer& answer);
// What the start of a stream of frames holds: a whole frame, only part of one, or the start of
// a frame larger than MaxEncoderFrame (the stream is broken).
enum class TFrameState { Whole, Partial, TooLarge };
// Looks at the start of `stream`; when it holds a whole frame, that frame leaves the stream and
// its body (the bytes after the size field) goes to `body`.
TFrameState TakeFrame(std::string& stream, std::string& body);
// The rest of a frame, after its size field; nullopt when it is malformed.
std::optional<TEncoderCall> DecodeCall(std::string_view body);
std::optional<TEncoderAnswer> DecodeAnswer(std::string_view body);

// The library and its seven functions, found by name. WhyUnusable says why the library cannot be
// used (empty when it can). Not thread-safe: one caller at a time, as the library itself asks.
class TEncoderFunctions {
 public:
  explicit TEncoderFunctions(const std::filesystem::path& path);

  const std::string& WhyUnusable() const { return WhyUnusable_; }
  // Makes one call; the library must be usable. A call with a malformed record answers -1.
  TEncoderAnswer Perform(const TEncoderCall& call);

 private:
  platform::TDynamicLibrary Dll_;
  std::string WhyUnusable_;
  TDriverCreate DriverCreate_ = nullptr;
  TDriverRefDeallocate DriverRefDeallocate_ = nullptr;
  TCreateGuestCard CreateGuestCard_ = nullptr;
  TReadGuestCardInfo ReadGuestCardInfo_ = nullptr;
  TDestroyGuestCard DestroyGuestCard_ = nullptr;
  TGetLastErrno GetLastErrno_ = nullptr;
  TStrErrno StrErrno_ = nullptr;
};

}  // namespace doorlock
