#pragma once
// Whether the kernel keeps this machine's clock synchronised (an NTP client such as
// systemd-timesyncd or chrony has told it so): adjtimex(2) asked without changing anything, its
// status without STA_UNSYNC and its state other than TIME_ERROR. Card times come from this clock,
// so a clock left to drift opens doors at the wrong hours. Any thread.
#include <functional>

namespace platform {

// True when synchronised; also when the kernel cannot be asked (nothing to warn of then).
bool SystemClockSynchronized();

// What asks it: SystemClockSynchronized, or a test's stand-in.
using TClockSyncProbe = std::function<bool()>;

}  // namespace platform
