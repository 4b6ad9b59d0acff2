#pragma once
// The calls of the T307V9 encoder library as this program uses them, and the 28-byte card
// record passed to it. Both the binding (T307V9DoorlockUnit) and our stand-in library
// (encoder-sim/) are written against this one declaration.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define T307V9_CALL __stdcall
#define T307V9_EXPORT extern "C" __declspec(dllexport)
#else
#define T307V9_CALL
#define T307V9_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#pragma pack(push, 1)
struct TGuestCardInfo {
  std::uint32_t RoomNo;
  std::uint16_t Reserved1;
  std::uint16_t StartYear;
  std::uint16_t StartMonth;
  std::uint16_t StartDay;
  std::uint16_t StartHour;
  std::uint16_t CardSuffix;
  std::uint16_t Reserved2;
  std::uint16_t Days;
  std::uint16_t NewCard;
  std::uint8_t Rest[6];
};
#pragma pack(pop)

static_assert(sizeof(TGuestCardInfo) == 28);
static_assert(offsetof(TGuestCardInfo, RoomNo) == 0);
static_assert(offsetof(TGuestCardInfo, Reserved1) == 4);
static_assert(offsetof(TGuestCardInfo, StartYear) == 6);
static_assert(offsetof(TGuestCardInfo, StartMonth) == 8);
static_assert(offsetof(TGuestCardInfo, StartDay) == 10);
static_assert(offsetof(TGuestCardInfo, StartHour) == 12);
static_assert(offsetof(TGuestCardInfo, CardSuffix) == 14);
static_assert(offsetof(TGuestCardInfo, Reserved2) == 16);
static_assert(offsetof(TGuestCardInfo, Days) == 18);
static_assert(offsetof(TGuestCardInfo, NewCard) == 20);
static_assert(offsetof(TGuestCardInfo, Rest) == 22);

// The library's file name in the program folder.
#if defined(_WIN32)
inline constexpr const char* T307V9LibraryName = "libInterfaceT307V9.dll";
#else
inline constexpr const char* T307V9LibraryName = "libInterfaceT307V9.so";
#endif

// The two values DriverCreate takes ahead of the port name: the encoder model and the serial
// line speed.
inline constexpr std::int32_t T307V9Model = 9;
inline constexpr std::int32_t T307V9BaudRate = 9600;

using TDriverCreate = std::int32_t(T307V9_CALL*)(std::int32_t model, std::int32_t baudRate,
                                                  const char* portName, std::int32_t reserved);
using TDriverRefDeallocate = std::int32_t(T307V9_CALL*)(std::int32_t handle);
using TCreateGuestCard = std::int32_t(T307V9_CALL*)(std::int32_t handle, TGuestCardInfo* info);
using TReadGuestCardInfo = std::int32_t(T307V9_CALL*)(std::int32_t handle, TGuestCardInfo* info);
using TDestroyGuestCard = std::int32_t(T307V9_CALL*)(std::int32_t handle);
using TGetLastErrno = std::int32_t(T307V9_CALL*)();
using TStrErrno = std::int32_t(T307V9_CALL*)(std::int32_t code, char* buffer, std::int32_t capacity);
