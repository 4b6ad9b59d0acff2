#pragma once
// Calls of an encoder library as messages, so that they can be made in another process: a call
// (which function, three integers, bytes) and its answer (the function's result, bytes). The
// messages know no vendor: a vendor's table of calls (EncoderLibrary.h) gives each function its
// number and says what its integers and bytes mean.
//
// On a stream between the program and its helper every message is one frame, little-endian,
// length first, so any byte may travel:
//   call:   u32 size of the rest | u32 sequence | u8 function | i32 argument x 3 | data
//   answer: u32 size of the rest | u32 sequence | i32 result | data
// An answer repeats its call's sequence number, so one that is not the answer to the call just
// made (a frame the library itself wrote into the channel) is told from it. The helper's first
// message, before any call, is its greeting: an answer numbered GreetingSequence, with result 0
// when the library and all its functions were found, else -1 and the reason as data (UTF-8).
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace doorlock {

struct TEncoderCall {
  std::uint8_t Function = 0;  // a row of the vendor's table, counted from 1
  std::int32_t Args[3] = {0, 0, 0};
  std::string Data;
  std::uint32_t Sequence = 0;  // set by the link that sends it

  TEncoderCall() = default;
  // A call of the vendor's function `function` (an enumeration of its table's rows).
  template <class TFunction>
    requires std::is_enum_v<TFunction>
  TEncoderCall(TFunction function, std::initializer_list<std::int32_t> args = {},
               std::string data = {})
      : Function(static_cast<std::uint8_t>(function)), Data(std::move(data)) {
    int i = 0;
    for (const std::int32_t arg : args)
      if (i < 3) Args[i++] = arg;
  }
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
// The largest data a call or an answer carries, so that its frame stays within MaxEncoderFrame.
inline constexpr std::size_t MaxEncoderData = MaxEncoderFrame - 4 - 1 - 3 * 4;

// Whole frames, size field included.
std::string EncodeCall(const TEncoderCall& call);
std::string EncodeAnswer(const TEncoderAnswer& answer);
// What the start of a stream of frames holds: a whole frame, only part of one, or the start of
// a frame larger than MaxEncoderFrame (the stream is broken).
enum class TFrameState { Whole, Partial, TooLarge };
// Looks at the start of `stream`; when it holds a whole frame, that frame leaves the stream and
// its body (the bytes after the size field) goes to `body`.
TFrameState TakeFrame(std::string& stream, std::string& body);
// The rest of a frame, after its size field; nullopt when it is malformed (a call numbered 0).
std::optional<TEncoderCall> DecodeCall(std::string_view body);
std::optional<TEncoderAnswer> DecodeAnswer(std::string_view body);

}  // namespace doorlock
