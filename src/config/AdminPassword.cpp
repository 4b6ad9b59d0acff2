/*
 * Checks a typed password against a stored value that is either plain text or a libsodium Argon2
 * string, told apart by its prefix. The typed text is trimmed first, then compared byte by byte or
 * verified by libsodium.
 */
#include "AdminPassword.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace config {

namespace {

// The markers of the hashed forms crypto_pwhash_str_verify understands.
constexpr std::array<std::string_view, 2> HashMarkers = {"$argon2id$", "$argon2i$"};

void InitSodium() {
  // sodium_init returns 1 when already initialised, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("无法初始化密码散列库");
}

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
// trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string TrimPassword(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool IsHashedPassword(std::string_view stored) {
  for (const auto marker : HashMarkers)
    if (stored.starts_with(marker)) return true;
  return false;
}

// Hashes the bytes as given; PasswordMatches trims its input, so a password hashed with outer
// blanks never matches.
std::string HashPassword(std::string_view password) {
  InitSodium();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("无法生成密码散列（内存不足）");
  return std::string(out.data());
}

bool PasswordMatches(std::string_view stored, std::string_view typed) {
  const std::string password = TrimPassword(typed);
  // An empty stored value matches typed text that is empty or all blanks.
  if (!IsHashedPassword(stored))
    return stored.size() == password.size() &&
           (stored.empty() || sodium_memcmp(stored.data(), password.data(), stored.size()) == 0);
  InitSodium();
  // The verifier wants a terminated string; a value longer than the hashed form is no hash.
  if (stored.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string terminated(stored);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace config
