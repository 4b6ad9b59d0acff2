#pragma once
// The three card operations as every front end of the door-lock module runs them (the XML
// handler, the FIAS link): the chosen encoder's DoorlockOperationLock within its budget, no start
// once the program is stopping, then the device call (for a card issue, the card issue with its
// records, CardIssue.h). Each says how it ended in a form the front ends answer from: done, the
// encoder busy (the lock not had in time, the encoder gave no answer by its deadline, the
// program stopping, the room held elsewhere) or failed, with the reason. The log lines are
// those of the lock, the store and the device; the front end writes its own outcome line.
// Any thread; the caller holds no lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "BaseDoorlockUnit.h"
#include "CardIssue.h"
#include "DoorlockMessageHandlerUnit.h"

namespace doorlock {

// The encoder an operation goes to: its device (null: none, every operation fails) and lock.
struct TEncoderChoice {
  TBaseDoorlock* Device = nullptr;
  TDoorlockOperationLock* OperationLock = nullptr;
};

// Refused: the request cannot be carried out as asked, whatever the encoder (a copy of a key that
// was never recorded); asking again does not help.
enum class TCardStatus { Done, Busy, Failed, Refused };

struct TCardResult {
  TCardStatus Status = TCardStatus::Failed;
  std::int64_t CardNo = 0;  // issue: as the device left it; read: the card's, on success only
  TCardContent Content;     // read, on success
  std::string Why;          // empty when done
  // A failed read: what the library said lies on the encoder.
  TCardOnEncoder Card = TCardOnEncoder::Unknown;
  bool Success() const { return Status == TCardStatus::Done; }
};

// Asked holding the lock, just before the device: true once the program is stopping.
using TStopRequested = std::function<bool()>;

// One turn at an encoder: its lock from the constructor to the end of the turn, for an
// operation of several device calls that nothing else may come between (several keys, a read
// before an erase). Without a deadline the lock's budget starts now; with one, the turn ends by
// then (a request that waited in a queue). Whoever made the turn uses it on its thread only.
class TEncoderTurn {
 public:
  using TTimePoint = TDoorlockOperationLock::TClock::time_point;

  TEncoderTurn(TDoorlockContext& context, const TEncoderChoice& encoder,
               const TStopRequested& stopRequested, std::optional<TTimePoint> deadline = std::nullopt);
  // Why the turn was not had (busy: the lock not had in time, or the program stopping; failed:
  // no device), logged already; nullopt when it was.
  const std::optional<TCardResult>& Refused() const { return Refused_; }
  // The moment the turn's encoder calls end.
  TTimePoint Deadline() const { return Encoder_.OperationLock->Deadline(); }

  TCardResult Issue(TCardIssueRequest request);
  TCardResult Read();
  TCardResult Erase();

 private:
  TDoorlockContext& Context_;
  TEncoderChoice Encoder_;
  TDoorlockOperationLock::TGuard Lock_;
  std::optional<TCardResult> Refused_;
};

TCardResult RunCardIssue(TDoorlockContext& context, const TEncoderChoice& encoder,
                         TCardIssueRequest request, const TStopRequested& stopRequested);
TCardResult RunCardRead(TDoorlockContext& context, const TEncoderChoice& encoder,
                        const TStopRequested& stopRequested);
TCardResult RunCardErase(TDoorlockContext& context, const TEncoderChoice& encoder,
                         const TStopRequested& stopRequested);

}  // namespace doorlock
