/*
 * Checks how an administrator password is stored, compared and found. The first two tests work in
 * memory: they pass a stored value and a typed text to PasswordMatches. The others go through
 * files: the fixture gives each test a folder of its own, and a new TSysOption is loaded after
 * each change, so the password that is checked has come from disk.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "AdminPassword.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

TEST(AdminPassword, TypedPasswordAgainstEitherStoredForm) {
  const std::string hashed = config::HashPassword("Desk 7");
  ASSERT_TRUE(hashed.starts_with("$argon2id$")) << hashed;
  EXPECT_EQ(hashed.find("Desk 7"), std::string::npos);
  EXPECT_NE(config::HashPassword("Desk 7"), hashed) << "every hash has a salt of its own";

  // Blanks and control characters are dropped from the ends of the typed text before it is
  // compared, so three blanks match an empty stored password. A stored value with the hash marker
  // is only verified as a hash: the one cut short by its last character no longer matches "Desk
  // 7".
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
  // sodium_init gives 0 the first time and 1 when the library is already set up, so only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  char argon2i[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str_alg(argon2i, "front", 5, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE,
                                  crypto_pwhash_ALG_ARGON2I13),
            0);
  ASSERT_TRUE(std::string(argon2i).starts_with("$argon2i$"));
  EXPECT_TRUE(config::PasswordMatches(argon2i, "front"));
  EXPECT_FALSE(config::PasswordMatches(argon2i, "Front"));
}

namespace {

struct SysOptionPasswordFixture : ::testing::Test {
  TTempDir dir;
  // Both paths are built from dir, which must therefore be declared before them. TSysOption is
  // given only ini and finds Install.ini by its place in the same folder.
  std::filesystem::path ini = dir / "Option.ini";
  std::filesystem::path install = dir / "Install.ini";

  config::TSysOption Loaded() {
    config::TSysOption option(ini);
    option.Load();
    return option;
  }
};

}  // namespace

TEST_F(SysOptionPasswordFixture, InstallIniSuppliesThePasswordUntilOptionIniHoldsOne) {
  EXPECT_FALSE(Loaded().Password.has_value()) << "neither file: no password at all";

  WriteFile(install, "[sysoption]\r\npassword=from-installer\r\n");
  WriteFile(ini, "[SysOption]\r\nDoorlockPortNo=8890\r\n");
  EXPECT_EQ(Loaded().Password, "from-installer");

  WriteFile(ini, "[SysOption]\r\nPassword=\r\n");
  EXPECT_EQ(Loaded().Password, "") << "an empty key is a password, and it wins";

  // An Option.ini without the key, unlike one with an empty value, lets Install.ini supply the
  // password. Save then puts the hash into Option.ini, which wins from there on.
  WriteFile(ini, "");
  config::TSysOption option = Loaded();
  EXPECT_EQ(option.Password, "from-installer");
  option.Password = config::HashPassword("new one");
  option.Save();
  EXPECT_EQ(Loaded().Password, option.Password);
  EXPECT_EQ(ReadFile(install), "[sysoption]\r\npassword=from-installer\r\n");
}

TEST_F(SysOptionPasswordFixture, WithoutAPasswordSaveWritesNoPasswordKey) {
  // Neither file exists here. A line "Password=" would be read back as an empty password and not
  // as none, so Save has to leave the key out.
  config::TSysOption option = Loaded();
  option.Save();
  EXPECT_EQ(ReadFile(ini).find("Password"), std::string::npos) << ReadFile(ini);
  EXPECT_FALSE(Loaded().Password.has_value());
}
