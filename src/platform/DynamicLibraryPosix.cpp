/*
 * Wraps dlopen, dlsym and dlclose, keeping the loader's own message as the error text.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

TDynamicLibrary::TDynamicLibrary(const std::filesystem::path& path) {
  Handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle_) {
    const char* why = ::dlerror();
    Error_ = why ? why : ("cannot open " + path.string());
  }
}

TDynamicLibrary::~TDynamicLibrary() {
  if (Handle_) ::dlclose(Handle_);
}

void* TDynamicLibrary::Symbol(const char* name) {
  if (!Handle_) return nullptr;
  ::dlerror();
  // The dlerror call above dropped any older message, so one read below belongs to this lookup.
  void* address = ::dlsym(Handle_, name);
  if (!address) {
    const char* why = ::dlerror();
    Error_ = why ? why : (std::string("missing symbol ") + name);
  }
  return address;
}

}  // namespace platform
