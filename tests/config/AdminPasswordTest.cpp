/*
 * Checks password hashing and matching: a fresh hash is inspected, then a table tries typed text
 * against hashed and plain stored values, and a last test feeds in an Argon2i hash made directly
 * with libsodium, since HashPassword yields Argon2id.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "AdminPassword.h"

TEST(AdminPassword, TypedPasswordAgainstEitherStoredForm) {
  const std::string hashed = config::HashPassword("Desk 7");
  // Fatal on failure, because the table below builds its hashed rows from this string, one of them
  // by cutting off its last character.
  ASSERT_TRUE(hashed.starts_with("$argon2id$")) << hashed;
  EXPECT_EQ(hashed.find("Desk 7"), std::string::npos);
  EXPECT_NE(config::HashPassword("Desk 7"), hashed) << "every hash has a salt of its own";

  struct Case {
    std::string stored;
    std::string typed;
    bool matches;
  } cases[] = {
      {hashed, "Desk 7", true},
      {hashed, " \t Desk 7\r\n ", true},  // blanks and control characters at the ends
      {hashed, "desk 7", false},          // letter case counts
      {hashed, "Desk  7", false},         // inner blanks count
      {hashed, "", false},
      {"secret", "secret", true},         // a plain value from an older file
      {"secret", "  secret ", true},
      {"secret", "Secret", false},
      {"secret", "secre", false},
      {"密码", "密码", true},
      {"", "", true},
      {"", "   ", true},
      {"", "x", false},
      {"$argon2id$broken", "$argon2id$broken", false},  // a marker makes it a hash, never plain
      {hashed.substr(0, hashed.size() - 1), "Desk 7", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config::PasswordMatches(c.stored, c.typed), c.matches)
        << "stored '" << c.stored << "', typed '" << c.typed << "'";
}

TEST(AdminPassword, Argon2iHashesOfOlderInstallersAreAccepted) {
  // sodium_init returns 1 when the library is already initialised, for example by an earlier test
  // in the same process, so only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  char argon2i[crypto_pwhash_STRBYTES];
  // 5 is the length of "front" without its terminating null; the result is null-terminated text,
  // so it can be passed on as a string.
  ASSERT_EQ(crypto_pwhash_str_alg(argon2i, "front", 5, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE,
                                  crypto_pwhash_ALG_ARGON2I13),
            0);
  ASSERT_TRUE(std::string(argon2i).starts_with("$argon2i$"));
  EXPECT_TRUE(config::PasswordMatches(argon2i, "front"));
  EXPECT_FALSE(config::PasswordMatches(argon2i, "Front"));
}
