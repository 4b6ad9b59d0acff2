#pragma once
// The administrator password's stored forms and the rules by which a typed password is checked.
// The hashed form is libsodium's Argon2id string ("$argon2id$..."): salted, with its parameters
// inside. A stored value that does not begin with a known marker is a password in plain text,
// accepted as it is until the next change. Typed passwords are trimmed of blanks and control
// characters at both ends and then compared byte for byte, letter case included.
// Every function may be called on any thread; none of them logs or prints anything.
#include <string>
#include <string_view>

namespace config {

// Removes every leading and trailing character whose code is that of the space or lower.
std::string TrimPassword(std::string_view text);

// True when the stored value is in a hashed form this program knows how to verify.
bool IsHashedPassword(std::string_view stored);

// The hashed form of `password` with a fresh random salt (Argon2id, interactive limits).
// Throws std::runtime_error when the hash cannot be made (out of memory).
std::string HashPassword(std::string_view password);

// True when `typed`, trimmed, is the password that `stored` holds in either form.
bool PasswordMatches(std::string_view stored, std::string_view typed);

}  // namespace config
