/*
 * Turns one adjtimex query into a yes or no.
 */
#include "SystemClockSync.h"

#include <sys/timex.h>

namespace platform {

bool SystemClockSynchronized() {
  struct timex state {};
  state.modes = 0;  // read only
  const int result = ::adjtimex(&state);
  if (result == -1) return true;
  // Either sign alone, the returned state or the status bit, means unsynchronised.
  return result != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
}

}  // namespace platform
