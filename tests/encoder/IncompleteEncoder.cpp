// A library that offers only the first of the encoder's calls, for the binding's tests.
#include "libInterfaceT307V9.h"

T307V9_EXPORT std::int32_t T307V9_CALL DriverCreate(std::int32_t, std::int32_t, const char*,
                                                    std::int32_t) {
  return 1;
}
