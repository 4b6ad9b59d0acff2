#pragma once
// The three card operations as every front end of the door-lock module runs them (the XML
// handler, the FIAS link): the chosen encoder's DoorlockOperationLock within its budget, no start
// once the program is stopping, then the device call (for a card issue, the card issue with its
// records, CardIssue.h). Each says how it ended in a form the front ends answer from: done, the
// encoder busy (the lock not had in time, the encoder gave no answer by its deadline, the
// program stopping, the room held elsewhere) or failed, with the reason. The log lines are
// those of the lock, the store and the device; the front end writes its own outcome line.
// Any thread; the caller holds no lock.
#include <cstdint>
#include <functional>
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

enum class TCardStatus { Done, Busy, Failed };

struct TCardResult {
  TCardStatus Status = TCardStatus::Failed;
  std::int64_t CardNo = 0;  // issue: as the device left it; read: the card's, on success only
  TCardContent Content;     // read, on success
  std::string Why;          // empty when done
  bool Success() const { return Status == TCardStatus::Done; }
};

// Asked holding the lock, just before the device: true once the program is stopping.
using TStopRequested = std::function<bool()>;

TCardResult RunCardIssue(TDoorlockContext& context, const TEncoderChoice& encoder,
                         TCardIssueRequest request, const TStopRequested& stopRequested);
TCardResult RunCardRead(TDoorlockContext& context, const TEncoderChoice& encoder,
                        const TStopRequested& stopRequested);
TCardResult RunCardErase(TDoorlockContext& context, const TEncoderChoice& encoder,
                         const TStopRequested& stopRequested);

}  // namespace doorlock
