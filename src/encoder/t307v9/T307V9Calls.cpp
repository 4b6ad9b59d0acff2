/*
 * Turns calls that carry integer arguments and bytes into typed calls of the library. Each row
 * pairs a function's name with code that casts the given address and unpacks the arguments; the
 * two record calls share OnRecord.
 */
#include "T307V9Calls.h"

#include <algorithm>
#include <cstring>

namespace doorlock {

namespace {

// Nothing checks TFunction against the real function, so it must match the library's signature and
// calling convention exactly.
template <class TFunction>
TFunction As(void* function) {
  return reinterpret_cast<TFunction>(function);
}

// A record call passes the 28 bytes it was given and answers them as the library left them; a
// call with a malformed record answers -1 without calling.
template <class TFunction>
TEncoderAnswer OnRecord(void* function, const TEncoderCall& call) {
  TGuestCardInfo info{};
  // Checked before the copy, which would read past the end of shorter data.
  if (call.Data.size() != sizeof info) return TEncoderAnswer{-1, {}};
  std::memcpy(&info, call.Data.data(), sizeof info);
  const std::int32_t result = As<TFunction>(function)(call.Args[0], &info);
  return TEncoderAnswer{result, std::string(reinterpret_cast<const char*>(&info), sizeof info)};
}

constexpr TEncoderCallRow Calls[] = {
    {"DriverCreate",
     [](void* f, const TEncoderCall& c) {
       return TEncoderAnswer{As<TDriverCreate>(f)(c.Args[0], c.Args[1], c.Data.c_str(), c.Args[2]), {}};
     }},
    {"DriverRefDeallocate",
     [](void* f, const TEncoderCall& c) {
       return TEncoderAnswer{As<TDriverRefDeallocate>(f)(c.Args[0]), {}};
     }},
    {"CreateGuestCard", OnRecord<TCreateGuestCard>},
    {"ReadGuestCardInfo", OnRecord<TReadGuestCardInfo>},
    {"DestroyGuestCard",
     [](void* f, const TEncoderCall& c) {
       return TEncoderAnswer{As<TDestroyGuestCard>(f)(c.Args[0]), {}};
     }},
    {"GetLastErrno",
     [](void* f, const TEncoderCall&) { return TEncoderAnswer{As<TGetLastErrno>(f)(), {}}; }},
    {"StrErrno",
     [](void* f, const TEncoderCall& c) {
       char buffer[129] = {};
       // At most 128, whatever capacity is asked for, so the last of the 129 zeroed bytes stays a
       // NUL.
       const std::int32_t capacity = std::min<std::int32_t>(c.Args[1], sizeof buffer - 1);
       const std::int32_t result = As<TStrErrno>(f)(c.Args[0], buffer, capacity);
       return TEncoderAnswer{result, std::string(buffer, strnlen(buffer, sizeof buffer))};
     }},
};
// Compares the row count with the last function number, 7; rows in a wrong order would still
// compile.
static_assert(std::size(Calls) == static_cast<std::size_t>(TT307V9Function::StrErrno));

}  // namespace

std::span<const TEncoderCallRow> T307V9Calls() { return Calls; }

}  // namespace doorlock
