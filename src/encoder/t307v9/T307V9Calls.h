#pragma once
// The T307V9 library's seven calls as a table of calls (EncoderLibrary.h): the function numbers
// calls carry, and how each becomes a call of the library.
#include <cstdint>
#include <span>

#include "EncoderLibrary.h"
#include "libInterfaceT307V9.h"

namespace doorlock {

enum class TT307V9Function : std::uint8_t {
  DriverCreate = 1,         // Args: model, baud rate, reserved; Data: port name (code page 936)
  DriverRefDeallocate = 2,  // Args: handle
  CreateGuestCard = 3,      // Args: handle; Data: the 28-byte record, sent and answered
  ReadGuestCardInfo = 4,    // Args: handle; Data: the 28-byte record, sent and answered
  DestroyGuestCard = 5,     // Args: handle
  GetLastErrno = 6,         //
  StrErrno = 7,             // Args: code, capacity; answered Data: the message up to its NUL
};

std::span<const TEncoderCallRow> T307V9Calls();

// The helper program that runs the library, in the program folder.
inline constexpr const char* T307V9HelperName = "t307v9-helper";

}  // namespace doorlock
