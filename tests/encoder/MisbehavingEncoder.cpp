// An encoder library with bad manners, for the helper link's tests. It keeps one card in memory
// and answers every call as a good library would, but:
//   FORKING_ENCODER: each card call starts a child process that sleeps on after the call; the
//     call to write a card then crashes the library, and the call to erase one never returns.
//   CHATTY_ENCODER: the call to read a card first writes a whole answer frame, of another card,
//     into descriptor 3; with CHATTY_ENCODER_EVERY_SOCKET set, into every socket it holds and,
//     as an answer, into the page the helper shares with the program (waiting until the program
//     has taken it).
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "EncoderFrames.h"
#include "EncoderSlot.h"
#include "libInterfaceT307V9.h"

namespace {

TGuestCardInfo Card{};

#if defined(FORKING_ENCODER)
void Misbehave() {
  if (::fork() == 0) {
    ::sleep(300);
    ::_exit(0);
  }
}
#endif

#if defined(CHATTY_ENCODER)
// Another card's answer: room 999, issued 2009-03-15 14:00 with suffix 1.
void Chatter() {
  TGuestCardInfo stray{};
  stray.RoomNo = 999;
  stray.StartYear = 2009;
  stray.StartMonth = 3;
  stray.StartDay = 15;
  stray.StartHour = 14;
  stray.CardSuffix = 1;
  const std::string frame =
      doorlock::EncodeAnswer({0, std::string(reinterpret_cast<const char*>(&stray), sizeof stray)});
  const auto say = [&](int fd) { return ::write(fd, frame.data(), frame.size()); };
  say(3);
  if (!std::getenv("CHATTY_ENCODER_EVERY_SOCKET")) return;
  for (int fd = 4; fd < 1024; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) say(fd);
  }
  // The shared page, found by its name in this process's map.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(doorlock::EncoderSlotName) == std::string::npos) continue;
    auto* page = reinterpret_cast<doorlock::TEncoderSlotPage*>(std::stoull(line, nullptr, 16));
    const std::string body = frame.substr(doorlock::EncoderFrameHeader);
    std::memcpy(page->Body, body.data(), body.size());
    page->Size = static_cast<std::uint32_t>(body.size());
    page->State = doorlock::TEncoderSlot::Answer;
    ::syscall(SYS_futex, &page->State, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    // Until the program has taken it (or a few seconds have passed): the call's own answer
    // would overwrite it otherwise.
    for (int i = 0; i < 5000 && page->State == doorlock::TEncoderSlot::Answer; ++i) ::usleep(1000);
    return;
  }
}
#endif

}  // namespace

T307V9_EXPORT std::int32_t T307V9_CALL DriverCreate(std::int32_t, std::int32_t, const char*,
                                                    std::int32_t) {
  return 1;
}

T307V9_EXPORT std::int32_t T307V9_CALL DriverRefDeallocate(std::int32_t) { return 0; }

T307V9_EXPORT std::int32_t T307V9_CALL CreateGuestCard(std::int32_t, TGuestCardInfo* info) {
#if defined(FORKING_ENCODER)
  Misbehave();
  std::abort();
#endif
  Card = *info;
  return 0;
}

T307V9_EXPORT std::int32_t T307V9_CALL ReadGuestCardInfo(std::int32_t, TGuestCardInfo* info) {
#if defined(FORKING_ENCODER)
  Misbehave();
#endif
#if defined(CHATTY_ENCODER)
  Chatter();
#endif
  *info = Card;
  return 0;
}

T307V9_EXPORT std::int32_t T307V9_CALL DestroyGuestCard(std::int32_t) {
#if defined(FORKING_ENCODER)
  Misbehave();
  for (;;) ::pause();
#endif
  Card = {};
  return 0;
}

T307V9_EXPORT std::int32_t T307V9_CALL GetLastErrno() { return 0; }

T307V9_EXPORT std::int32_t T307V9_CALL StrErrno(std::int32_t, char* buffer, std::int32_t capacity) {
  if (capacity > 0) buffer[0] = '\0';
  return 0;
}
