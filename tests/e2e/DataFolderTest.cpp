// The data folder apart from the program folder, as the service runs it: the program folder may
// not be written (its modes as installed: nobody's to write), and everything the program writes
// goes to the folder --data-dir names, while the helper and the encoder library still come from
// the program's own folder. Both door-lock programs, the windowed one headless and the headless
// one, are held to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <csignal>
#include <cstdlib>
#include <map>

#include "ProgramFixture.h"

using testsupport::TCommand;
using testsupport::TRunningProgram;

namespace {

namespace fs = std::filesystem;

// What a folder holds: each path below it with its size and time of change. Running as root,
// clearing the write bits keeps nothing out; comparing the folder before and after does.
using TFolderState = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

TFolderState StateOf(const fs::path& folder) {
  TFolderState state;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    state[fs::relative(entry.path(), folder).string()] = {size, fs::last_write_time(entry.path())};
  }
  state["."] = {0, fs::last_write_time(folder)};
  return state;
}

// Sets or clears every write bit of the folder and everything below it.
void SetWritable(const fs::path& folder, bool writable) {
  const auto perms = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const auto options = writable ? fs::perm_options::add : fs::perm_options::remove;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_symlink()) fs::permissions(entry.path(), perms, options);
  fs::permissions(folder, perms, options);
}

std::vector<fs::path> LogsIn(const fs::path& folder) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".LOG") logs.push_back(entry.path());
  return logs;
}

// The card records of a store.
int IssueRecords(const fs::path& database) {
  int count = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "data-folder-records");
    db.setDatabaseName(QString::fromStdString(database.string()));
    db.setConnectOptions("QSQLITE_OPEN_READONLY");
    if (db.open()) {
      QSqlQuery query("select count(*) from T_IssueCardRecord", db);
      if (query.next()) count = query.value(0).toInt();
    }
  }
  QSqlDatabase::removeDatabase("data-folder-records");
  return count;
}

const std::string IssueRequest =
    "<DoorRequest type=\"IssueCard\"><Id>x</Id><RegisterId>REG-1</RegisterId><Building>00</Building>"
    "<Floor>01</Floor><Room>0101</Room><Guest>张三</Guest><InDate>2009-03-15</InDate>"
    "<InTime>14:35:00</InTime><OutDate>2009-03-17</OutDate><OutTime>12:00:00</OutTime>"
    "<IsCopy>0</IsCopy></DoorRequest>";

// The fixture's copy of the program folder is the installed one; the data folder and everything
// else lie apart from it, in `outside`.
struct DataFolderFixture : testsupport::TProgramFixture {
  testsupport::TTempDir outside;
  fs::path programs = dir.Path();
  fs::path data = outside / "data";
  fs::path sim = outside / "sim";
  TFolderState before;

  void SetUp() override {
    fs::create_directory(data);
    // The store comes with the data; the stand-in encoder's card lives apart as well.
    fs::rename(programs / "Client.db", data / "Client.db");
    fs::copy(programs / "T307V9Sim", sim, fs::copy_options::recursive);
    ::setenv("T307V9_SIM_DIR", sim.c_str(), 1);
    testsupport::WriteFile(data / "Option.ini",
                           "[SysOption]\r\nDoorlockPortNo=0\r\n"
                           "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    SetWritable(programs, false);
    before = StateOf(programs);
  }
  void TearDown() override {
    TProgramFixture::TearDown();
    ::unsetenv("T307V9_SIM_DIR");
    SetWritable(programs, true);  // so that the temporary folder can go
  }

  TCommand Command(const std::string& program, std::vector<std::string> arguments) const {
    return TCommand{programs / program, std::move(arguments), std::nullopt};
  }
};

}  // namespace

TEST_F(DataFolderFixture, EachDoorlockProgramWritesOnlyIntoTheDataFolder) {
  const struct {
    const char* Program;
    std::vector<std::string> Arguments;
  } cases[] = {
      {"DoorlockInterface", {"--headless", "--data-dir", data.string()}},
      {"doorlock-interfaced", {"--data-dir", data.string()}},
  };
  int issued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    Launch(Command(c.Program, c.Arguments), data);  // the data folder's Option.ini: port 0
    if (HasFatalFailure()) return;
    const std::string answer = Ask(IssueRequest);
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
    Stop();
    ++issued;

    // The encoder library of the program folder wrote the card; the data folder's store kept it.
    EXPECT_NE(testsupport::ReadFile(sim / "COM1" / "written").find("RoomNo="), std::string::npos);
    EXPECT_EQ(IssueRecords(data / "Client.db"), issued);
    EXPECT_EQ(LogsIn(data).size(), 1u);
    EXPECT_EQ(StateOf(programs), before) << "the program folder was written";
  }
}

TEST_F(DataFolderFixture, SetPasswordWritesTheDataFolderSettings) {
  testsupport::WriteFile(outside / "password", "new secret\n");
  for (const char* name : {"DoorlockInterface", "doorlock-interfaced"}) {
    SCOPED_TRACE(name);
    TRunningProgram setter(TCommand{programs / name, {"--data-dir", data.string(), "--set-password"},
                                    outside / "password"});
    EXPECT_EQ(setter.WaitForExit(), 0) << setter.Stderr();
    const std::string settings = testsupport::ReadFile(data / "Option.ini");
    EXPECT_NE(settings.find("Password=$argon2id$"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DoorlockPortNo=0"), std::string::npos) << settings;
    EXPECT_EQ(StateOf(programs), before) << "the program folder was written";
  }
}

TEST_F(DataFolderFixture, ADataFolderThatIsNoneIsRefusedAndNotMade) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Said;
  } cases[] = {
      {{"--data-dir", (outside / "missing").string()}, "不存在或不是目录"},
      {{"--data-dir", (data / "Option.ini").string()}, "不存在或不是目录"},
      {{"--data-dir"}, "后面缺少目录"},
      {{"--data-dir", data.string(), "--data-dir", data.string()}, "只能给出一次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Said);
    TRunningProgram refused(Command("doorlock-interfaced", c.Arguments));
    EXPECT_EQ(refused.WaitForExit(), 2);
    EXPECT_NE(refused.Stderr().find(c.Said), std::string::npos) << refused.Stderr();
    EXPECT_TRUE(refused.Stdout().empty()) << refused.Stdout();
  }
  EXPECT_FALSE(fs::exists(outside / "missing"));
  EXPECT_TRUE(LogsIn(data).empty());
  EXPECT_EQ(StateOf(programs), before);
}

// A windowed program installed for the whole machine, its folder not the user's to write, and no
// --data-dir: its data go to the user's own folder, made on first use from the package's first
// settings (this machine only), and nothing into the program folder.
TEST_F(DataFolderFixture, AWindowedProgramThatCannotWriteItsFolderKeepsItsDataPerUser) {
  const fs::path home = outside / "home";
  const fs::path xdg = outside / "xdg";
  fs::create_directories(home);
  fs::create_directories(xdg);
  // Root writes whatever the modes say: the folder is made read-only by a mount of its own.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (std::system("unshare -m true 2>/dev/null") != 0)
      GTEST_SKIP() << "running as root without a mount namespace (unshare -m) to make the program folder read-only";
    prefix = {"-m", "sh", "-c",
              "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" && exec \"$@\"",
              programs.string()};
  }
  const auto command = [&](std::vector<std::string> environment, std::vector<std::string> arguments) {
    std::vector<std::string> all = prefix;
    all.push_back("env");
    all.insert(all.end(), environment.begin(), environment.end());
    all.push_back((programs / "DoorlockInterface").string());
    all.insert(all.end(), arguments.begin(), arguments.end());
    const fs::path program = prefix.empty() ? "/usr/bin/env" : "/usr/bin/unshare";
    if (prefix.empty()) all.erase(all.begin());  // env itself is the program
    return TCommand{program, all, std::nullopt};
  };
  const std::string first = testsupport::ReadFile(programs / "Option-first.ini");

  const struct {
    std::vector<std::string> Environment;
    fs::path Folder;
  } cases[] = {
      {{"HOME=" + home.string(), "XDG_DATA_HOME=" + xdg.string()}, xdg / "doorlock-interface"},
      {{"-u", "XDG_DATA_HOME", "HOME=" + home.string()}, home / ".local/share/doorlock-interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder.string());
    // The first use makes the folder with the first settings; checking them finds them good.
    TRunningProgram check(command(c.Environment, {"--check-settings"}));
    EXPECT_EQ(check.WaitForExit(), 0) << check.Stdout() << check.Stderr();
    EXPECT_NE(check.Stderr().find(c.Folder.string()), std::string::npos) << check.Stderr();
    EXPECT_EQ(testsupport::ReadFile(c.Folder / "Option.ini"), first);
    EXPECT_NE(first.find("ListenAddress=127.0.0.1\r\n"), std::string::npos);

    // Served from there (on a free port, not the first settings' 8886): log and lock there.
    std::string options = first;
    options.replace(options.find("DoorlockPortNo=8886"), 19, "DoorlockPortNo=0");
    testsupport::WriteFile(c.Folder / "Option.ini", options);
    Launch(command(c.Environment, {"--headless"}), c.Folder);
    if (HasFatalFailure()) return;
    EXPECT_NE(program->Stdout().find("监听地址 127.0.0.1:" + std::to_string(port) + "，只接受本机连接"),
              std::string::npos)
        << program->Stdout();
    EXPECT_NE(Ask("<DoorRequest type=\"ReadCard\"/>"), "<time-out>");
    Stop();
    EXPECT_EQ(LogsIn(c.Folder).size(), 1u);
    EXPECT_TRUE(fs::exists(c.Folder / "doorlock.lock"));
    EXPECT_EQ(StateOf(programs), before) << "the program folder was written";
  }
}
