#pragma once
// A shared library opened at run time (dlopen here, LoadLibrary on Windows) and its symbols
// looked up by name. Closing happens when the object is destroyed.
#include <filesystem>
#include <string>

namespace platform {

class TDynamicLibrary {
 public:
  // Opens the library; on failure Loaded() is false and Error() says why.
  explicit TDynamicLibrary(const std::filesystem::path& path);
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  bool Loaded() const { return Handle_ != nullptr; }
  const std::string& Error() const { return Error_; }
  // The address of an exported symbol, or nullptr (and Error() set) when it is missing.
  void* Symbol(const char* name);

 private:
  void* Handle_ = nullptr;
  std::string Error_;
};

}  // namespace platform
