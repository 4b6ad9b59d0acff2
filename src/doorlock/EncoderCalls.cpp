/*
 * Packs calls and answers into length-prefixed frames, cuts them back out of a byte stream, and
 * carries out a decoded call on the loaded library. A received call goes through TakeFrame,
 * DecodeCall and Perform in that order, and its answer through EncodeAnswer. Perform leaves the
 * answer's sequence at 0, so its caller has to copy the call's number in before encoding.
 */
#include "EncoderCalls.h"

#include <array>
#include <cstring>

namespace doorlock {

namespace {

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const char* in) {
  std::uint32_t value = 0;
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

// Sequence, function byte and three arguments make 17 bytes. A call with a 28-byte record thus has
// a body of 45, and its frame takes 49.
constexpr std::size_t CallFixed = 4 + 1 + 3 * 4;
constexpr std::size_t AnswerFixed = 4 + 4;

// A record call passes the 28 bytes it was given and answers them as the library left them.
template <class TFunction>
TEncoderAnswer OnRecord(const TEncoderCall& call, TFunction function) {
  TGuestCardInfo info{};
  if (call.Data.size() != sizeof info) return TEncoderAnswer{-1, {}};
  // Copied into a real record, since the string's bytes carry no alignment promise and the library
  // needs memory it may change.
  std::memcpy(&info, call.Data.data(), sizeof info);
  const std::int32_t result = function(call.Args[0], &info);
  return TEncoderAnswer{result, std::string(reinterpret_cast<const char*>(&info), sizeof info)};
}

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
  // Checked before the wait for the rest, so that an oversized length ends the stream at once
  // instead of having the reader collect bytes up to it.
  if (size > MaxEncoderFrame) return TFrameState::TooLarge;
  if (stream.size() - EncoderFrameHeader < size) return TFrameState::Partial;
  body.assign(stream, EncoderFrameHeader, size);
  // Bytes of a following frame stay for the next TakeFrame: of 60 bytes with a size field of 45,
  // 49 leave and 11 remain.
  stream.erase(0, EncoderFrameHeader + size);
  return TFrameState::Whole;
}

std::optional<TEncoderCall> DecodeCall(std::string_view body) {
  if (body.size() < CallFixed) return std::nullopt;
  // Perform indexes its table with this number minus 1, so only 1 to 7 may pass; a 0 would wrap
  // far outside the table.
  const auto function = static_cast<std::uint8_t>(body[4]);
  if (function < static_cast<std::uint8_t>(TEncoderFunction::DriverCreate) ||
      function > static_cast<std::uint8_t>(TEncoderFunction::StrErrno))
    return std::nullopt;
  TEncoderCall call;
  call.Sequence = GetU32(body.data());
  call.Function = static_cast<TEncoderFunction>(function);
  for (int i = 0; i < 3; ++i) call.Args[i] = static_cast<std::int32_t>(GetU32(body.data() + 5 + 4 * i));
  call.Data = std::string(body.substr(CallFixed));
  return call;
}

std::optional<TEncoderAnswer> DecodeAnswer(std::string_view body) {
  if (body.size() < AnswerFixed) return std::nullopt;
  return TEncoderAnswer{static_cast<std::int32_t>(GetU32(body.data() + 4)),
                        std::string(body.substr(AnswerFixed)), GetU32(body.data())};
}

TEncoderFunctions::TEncoderFunctions(const std::filesystem::path& path) : Dll_(path) {
  const std::string library = "门锁接口库 " + path.string();
  if (!Dll_.Loaded()) {
    WhyUnusable_ = library + " 无法加载: " + Dll_.Error();
    return;
  }
  const auto resolve = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(Dll_.Symbol(name));
    // Only the first missing name is kept, though all seven are looked up.
    if (!fn && WhyUnusable_.empty()) WhyUnusable_ = library + " 缺少函数 " + name;
  };
  resolve(DriverCreate_, "DriverCreate");
  resolve(DriverRefDeallocate_, "DriverRefDeallocate");
  resolve(CreateGuestCard_, "CreateGuestCard");
  resolve(ReadGuestCardInfo_, "ReadGuestCardInfo");
  resolve(DestroyGuestCard_, "DestroyGuestCard");
  resolve(GetLastErrno_, "GetLastErrno");
  resolve(StrErrno_, "StrErrno");
}

TEncoderAnswer TEncoderFunctions::Perform(const TEncoderCall& call) {
  using TPerform = TEncoderAnswer (*)(TEncoderFunctions&, const TEncoderCall&);
  // Entries stand in the order of TEncoderFunction's values, which start at 1; a new function
  // needs its entry at the matching place and a wider bound in DecodeCall.
  static constexpr std::array<TPerform, 7> Table = {
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        return TEncoderAnswer{f.DriverCreate_(c.Args[0], c.Args[1], c.Data.c_str(), c.Args[2]), {}};
      },
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        return TEncoderAnswer{f.DriverRefDeallocate_(c.Args[0]), {}};
      },
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        return OnRecord(c, f.CreateGuestCard_);
      },
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        return OnRecord(c, f.ReadGuestCardInfo_);
      },
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        return TEncoderAnswer{f.DestroyGuestCard_(c.Args[0]), {}};
      },
      [](TEncoderFunctions& f, const TEncoderCall&) { return TEncoderAnswer{f.GetLastErrno_(), {}}; },
      [](TEncoderFunctions& f, const TEncoderCall& c) {
        char buffer[129] = {};
        // A call asking for 500 gets 128, so the last byte of the zeroed buffer stays NUL as long
        // as the library keeps to the capacity.
        const std::int32_t capacity = std::min<std::int32_t>(c.Args[1], sizeof buffer - 1);
        const std::int32_t result = f.StrErrno_(c.Args[0], buffer, capacity);
        return TEncoderAnswer{result, std::string(buffer, strnlen(buffer, sizeof buffer))};
      },
  };
  return Table[static_cast<std::size_t>(call.Function) - 1](*this, call);
}

}  // namespace doorlock
