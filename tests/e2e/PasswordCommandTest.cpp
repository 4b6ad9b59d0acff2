/*
 * Runs the door-lock program for its one-shot password commands and checks exit code, both output
 * streams and the files left behind. The new password comes from a file given as standard input.
 * Most tests then load the settings through TSysOption in the test process and check the stored
 * hash against the plain password, so what the program writes is proved by the same code that
 * reads it. Refused changes must leave the settings as they were. A test that expects a refusal of
 * non-empty input starts the program itself, because Run expects success for such input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "AdminPassword.h"
#include "ProgramFixture.h"
#include "SysOptionUnit.h"

using testsupport::ReadFile;
using testsupport::TRunningProgram;
using testsupport::WriteFile;

namespace {

// The door-lock program run for one command, not as a server.
struct PasswordCommandFixture : testsupport::TProgramFixture {
  // Kept apart from dir, so the input file does not show up in the program's own data folder.
  testsupport::TTempDir inputs;
  std::filesystem::path ini = dir / "Option.ini";

  // Runs the program with `argument` and `input` on standard input (a file, not a terminal).
  std::unique_ptr<TRunningProgram> Run(const std::string& argument, const std::string& input) {
    WriteFile(inputs / "stdin", input);
    auto program = std::make_unique<TRunningProgram>(dir.Path(), std::vector<std::string>{argument},
                                              inputs / "stdin");
    // Empty input must end with 1 and any other with 0. Waiting here also means that the output is
    // complete when the caller reads it.
    EXPECT_EQ(program->WaitForExit(), input.empty() ? 1 : 0) << program->Stderr();
    return program;
  }
  // Looks at the top level of the program folder only, and the extension must be in capitals.
  bool LogFileWritten() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".LOG") return true;
    return false;
  }
};

}  // namespace

TEST_F(PasswordCommandFixture, SetPasswordStoresTheHashedFormAndTouchesNothingElse) {
  // The port is given in hexadecimal to show that the settings are written anew: 0x22B7 comes back
  // as 8887, the same value in decimal. The Database section must survive word for word.
  WriteFile(ini,
            "[SysOption]\r\nPassword=OldPlain1\r\nDoorlockPortNo=0x22B7\r\n"
            "[Database]\r\nDriver=sqlite\r\n");
  const std::string db = ReadFile(dir / "Client.db");
  // Blanks and the line ending around the password are dropped and those inside it stay, so the
  // password stored is "Front desk 9".
  const auto program = Run("--set-password", "  Front desk 9 \r\n");
  EXPECT_EQ(program->Stdout(), "管理员密码已更改，已保存在 " + ini.string() + " 中。\n");
  EXPECT_EQ(program->Stderr(), "");

  const std::string after = ReadFile(ini);
  EXPECT_EQ(after.find("OldPlain1"), std::string::npos) << after;
  EXPECT_NE(after.find("DoorlockPortNo=8887\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[Database]\r\nDriver=sqlite\r\n"), std::string::npos) << after;
  config::TSysOption option(ini);
  option.Load();
  // Stops the test here if there is no password, since the next lines dereference the optional.
  ASSERT_TRUE(option.Password.has_value());
  EXPECT_TRUE(option.Password->starts_with("$argon2id$"));
  EXPECT_TRUE(config::PasswordMatches(*option.Password, "Front desk 9"));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  // The mask leaves the permission bits without the file type; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the hash must be no one else's to read";
  EXPECT_FALSE(LogFileWritten());
  // The command must leave the database byte for byte as it was.
  EXPECT_EQ(ReadFile(dir / "Client.db"), db);
}

TEST_F(PasswordCommandFixture, SetPasswordRefusesAReadOnlyFileAnEmptyInputAndBlanks) {
  const std::string before = "[SysOption]\r\nPassword=OldPlain1\r\n";
  WriteFile(ini, before);
  ::chmod(ini.c_str(), 0444);
  WriteFile(inputs / "stdin", "new\n");
  // Started directly, as Run would expect exit code 0 for this input.
  TRunningProgram readOnly(dir.Path(), {"--set-password"}, inputs / "stdin");
  EXPECT_EQ(readOnly.WaitForExit(), 1);
  EXPECT_EQ(readOnly.Stderr(), "管理员密码没有更改：Unable to write to " + ini.string() + "\n");
  EXPECT_EQ(readOnly.Stdout(), "");
  EXPECT_EQ(ReadFile(ini), before);

  ::chmod(ini.c_str(), 0644);
  // No input at all, not even a line end; Run itself checks for exit code 1.
  const auto empty = Run("--set-password", "");
  EXPECT_NE(empty->Stderr(), "");
  EXPECT_EQ(ReadFile(ini), before);
  // Unlike the empty input, this is a line that has nothing left once its blanks are trimmed, and
  // it has a message of its own.
  WriteFile(inputs / "stdin", "   \n");
  TRunningProgram blanks(dir.Path(), {"--set-password"}, inputs / "stdin");
  EXPECT_EQ(blanks.WaitForExit(), 1);
  EXPECT_EQ(blanks.Stderr(), "新密码为空，管理员密码没有更改。\n");
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_FALSE(LogFileWritten());
}

// The installer keeps the initial password in a note beside the settings, for root alone; once
// the password is changed the note is of no use and goes, and not before.
TEST_F(PasswordCommandFixture, SetPasswordRemovesTheNoteOfTheInitialPasswordOnceItIsChanged) {
  const auto note = dir / "initial-password";
  WriteFile(note, "Initial42\n");
  ::chmod(note.c_str(), 0600);
  // A read-only settings file makes the first attempt fail, so the note can be seen to outlive a
  // refused change.
  WriteFile(ini, "[SysOption]\r\n");
  ::chmod(ini.c_str(), 0444);
  WriteFile(inputs / "stdin", "Front desk 9\n");
  TRunningProgram refused(dir.Path(), {"--set-password"}, inputs / "stdin");
  EXPECT_EQ(refused.WaitForExit(), 1);
  EXPECT_TRUE(std::filesystem::exists(note)) << "the note went, the password did not change";

  ::chmod(ini.c_str(), 0644);
  // Run returns only after the program has ended, so the note can be looked for at once.
  Run("--set-password", "Front desk 9\n");
  EXPECT_FALSE(std::filesystem::exists(note));
  config::TSysOption option(ini);
  option.Load();
  EXPECT_TRUE(config::PasswordMatches(option.Password.value_or(""), "Front desk 9"));
}

TEST_F(PasswordCommandFixture, HashPasswordPrintsAValueForInstallIni) {
  const auto program = Run("--hash-password", "Initial 42\n");
  std::string line = program->Stdout();
  // pop_back on an empty string is undefined, so the test must not go on without the newline.
  ASSERT_TRUE(line.ends_with("\n"));
  line.pop_back();
  EXPECT_TRUE(line.starts_with("$argon2id$")) << line;
  EXPECT_EQ(line.find("Initial 42"), std::string::npos);

  // The printed line is used as it is for the value, which shows that it needs no editing.
  WriteFile(dir / "Install.ini", "[SysOption]\r\nPassword=" + line + "\r\n");
  // Opened on Option.ini, which does not exist: the password is found in Install.ini in the same
  // folder.
  config::TSysOption option(ini);
  option.Load();
  EXPECT_TRUE(config::PasswordMatches(option.Password.value_or(""), "Initial 42"));
  // Neither printing the hash nor loading the settings creates Option.ini.
  EXPECT_FALSE(std::filesystem::exists(ini));
}

// A data folder whose Option.ini links to the file the administrator keeps elsewhere: the new
// password goes into that file and the link stays; a link to nothing is refused, saying so.
TEST_F(PasswordCommandFixture, SetPasswordWritesThroughASymbolicLinkOrSaysWhyItCannot) {
  const auto kept = inputs / "kept" / "Option.ini";
  std::filesystem::create_directories(kept.parent_path());
  struct Case {
    const char* name;
    bool targetThere;
    int code;
    std::string said;  // on standard error
  } cases[] = {
      {"a link to the file kept elsewhere", true, 0, ""},
      {"a link to nothing", false, 1,
       "管理员密码没有更改：Unable to write to " + ini.string() + ": it is a symbolic link to " + kept.string() +
           ", which does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both go before each case. remove on a symbolic link takes the link itself, so the one left
    // by the first case does not block create_symlink.
    std::filesystem::remove(kept);
    std::filesystem::remove(ini);
    if (c.targetThere) WriteFile(kept, "[SysOption]\r\nPassword=OldPlain1\r\n");
    // A link may be made to a path that does not exist, which is how the second case gets its
    // dangling link.
    std::filesystem::create_symlink(kept, ini);
    WriteFile(inputs / "stdin", "Front desk 9\n");
    TRunningProgram program(dir.Path(), {"--set-password"}, inputs / "stdin");
    EXPECT_EQ(program.WaitForExit(), c.code) << program.Stderr();
    EXPECT_EQ(program.Stderr(), c.said);
    // is_symlink looks at the link and not at its target, so a plain file put in its place would
    // be noticed.
    EXPECT_TRUE(std::filesystem::is_symlink(ini)) << "the link was replaced by a file of its own";
    if (!c.targetThere) {
      // A refused change must not create the missing target either.
      EXPECT_FALSE(std::filesystem::exists(kept));
      continue;
    }
    // Loaded from the target's own path, so the password is shown to be in the kept file and not
    // merely reachable through the link.
    config::TSysOption option(kept);
    option.Load();
    EXPECT_TRUE(option.PasswordAccepts("Front desk 9")) << ReadFile(kept);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The target gets the same owner-only mode as a settings file that is no link.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}
