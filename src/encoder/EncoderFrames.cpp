/*
 * Turns calls and answers into length-prefixed byte strings and back. The encoders build a body
 * and put its size in front; TakeFrame strips that prefix from a growing stream, and the decoders
 * read the body left over. Offsets in both directions must match byte for byte.
 */
#include "EncoderFrames.h"

namespace doorlock {

namespace {

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const char* in) {
  std::uint32_t value = 0;
  // Going through unsigned char stops a byte such as 0x80 from being sign-extended over the higher
  // bytes.
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

// A frame: the size field, then `body`.
std::string Frame(const std::string& body) {
  std::string frame;
  frame.reserve(EncoderFrameHeader + body.size());
  PutU32(frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

constexpr std::size_t CallFixed = 4 + 1 + 3 * 4;
constexpr std::size_t AnswerFixed = 4 + 4;

}  // namespace

std::string EncodeCall(const TEncoderCall& call) {
  std::string body;
  PutU32(body, call.Sequence);
  body.push_back(static_cast<char>(call.Function));
  for (const std::int32_t arg : call.Args) PutU32(body, static_cast<std::uint32_t>(arg));
  return Frame(body + call.Data);
}

std::string EncodeAnswer(const TEncoderAnswer& answer) {
  std::string body;
  PutU32(body, answer.Sequence);
  PutU32(body, static_cast<std::uint32_t>(answer.Result));
  return Frame(body + answer.Data);
}

TFrameState TakeFrame(std::string& stream, std::string& body) {
  if (stream.size() < EncoderFrameHeader) return TFrameState::Partial;
  const std::uint32_t size = GetU32(stream.data());
  // Checked before waiting for the rest, so an oversized length is reported at once instead of as
  // Partial.
  if (size > MaxEncoderFrame) return TFrameState::TooLarge;
  // At least 4 bytes are present here, so the subtraction cannot wrap: 20 bytes with size 17 leave
  // 16, hence Partial.
  if (stream.size() - EncoderFrameHeader < size) return TFrameState::Partial;
  body.assign(stream, EncoderFrameHeader, size);
  stream.erase(0, EncoderFrameHeader + size);
  return TFrameState::Whole;
}

std::optional<TEncoderCall> DecodeCall(std::string_view body) {
  if (body.size() < CallFixed) return std::nullopt;
  TEncoderCall call;
  call.Sequence = GetU32(body.data());
  call.Function = static_cast<std::uint8_t>(body[4]);
  if (call.Function == 0) return std::nullopt;
  // Arguments sit at offsets 5, 9 and 13, and data starts at CallFixed, 17.
  for (int i = 0; i < 3; ++i) call.Args[i] = static_cast<std::int32_t>(GetU32(body.data() + 5 + 4 * i));
  call.Data = std::string(body.substr(CallFixed));
  return call;
}

std::optional<TEncoderAnswer> DecodeAnswer(std::string_view body) {
  if (body.size() < AnswerFixed) return std::nullopt;
  return TEncoderAnswer{static_cast<std::int32_t>(GetU32(body.data() + 4)),
                        std::string(body.substr(AnswerFixed)), GetU32(body.data())};
}

}  // namespace doorlock
