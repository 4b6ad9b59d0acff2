#include "PendingRecordsJournal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "FileUtil.h"

namespace doorlock {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes every byte and flushes them to disk.
bool WriteDurably(int fd, std::string_view bytes) { return WriteAll(fd, bytes) && ::fsync(fd) == 0; }

void SyncFolder(const std::filesystem::path& file) {
  const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What stands at `path` without following a link: nullopt when nothing does.
std::optional<struct stat> Look(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A text field; nullopt when it is missing or no text.
std::optional<std::string> Text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString().toStdString();
}

std::optional<TDateTime> Time(const QJsonObject& o, const char* key) {
  const auto text = Text(o, key);
  return text ? ParseIsoDateTime(*text) : std::nullopt;
}

std::optional<TRoomTime> RoomFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const auto room = Text(o, "RoomNo");
  const auto time = Time(o, "LastCheckInTime");
  if (!room || !time) return std::nullopt;
  return TRoomTime{*room, *time};
}

std::optional<TIssueCardRecord> RecordFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  TIssueCardRecord r;
  const auto registerId = Text(o, "RegisterId"), cardNo = Text(o, "CardNo"),
             roomNo = Text(o, "RoomNo"), guest = Text(o, "GuestName");
  const auto last = Time(o, "LastCheckInTime"), in = Time(o, "CheckInTime"),
             out = Time(o, "CheckOutTime"), at = Time(o, "OpratingTime");
  const QJsonValue type = o.value(QLatin1String("CardType"));
  const QJsonValue copy = o.value(QLatin1String("IsCopy"));
  if (!registerId || !cardNo || !roomNo || !guest || !last || !in || !out || !at) return std::nullopt;
  if (!type.isDouble() || !copy.isBool()) return std::nullopt;
  const double t = type.toDouble();
  if (t != std::floor(t) || t < INT32_MIN || t > INT32_MAX) return std::nullopt;
  return TIssueCardRecord{*registerId, *cardNo, *roomNo,  static_cast<std::int32_t>(t),
                          *last,       *in,     *out,     copy.toBool(),
                          *guest,      *at};
}

std::optional<bool> Flag(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isBool()) return std::nullopt;
  return v.toBool();
}

std::optional<TKeyRecord> KeyFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const auto room = Text(o, "RoomNo"), registerId = Text(o, "RegisterId"), cardNo = Text(o, "CardNo");
  const auto start = Time(o, "StartTime"), end = Time(o, "EndTime"), at = Time(o, "IssuedAt");
  const auto copy = Flag(o, "IsCopy"), written = Flag(o, "Written");
  if (!room || !registerId || !cardNo || !start || !end || !at || !copy || !written) return std::nullopt;
  return TKeyRecord{*room, *registerId, *cardNo, *start, *end, *copy, *written, *at};
}

std::optional<TCardIntent> IntentFrom(const QJsonObject& o) {
  const auto id = Text(o, "Intent"), roomKey = Text(o, "RoomKey"), roomNo = Text(o, "RoomNo"),
             registerId = Text(o, "RegisterId"), guest = Text(o, "GuestName");
  const auto start = Time(o, "StartTime"), in = Time(o, "CheckInTime"),
             out = Time(o, "CheckOutTime"), at = Time(o, "At");
  const auto copy = Flag(o, "IsCopy"), room = Flag(o, "KeepsRoom"), record = Flag(o, "KeepsRecord");
  // Intents written before the key ledger have no "KeepsKey".
  const auto key = o.contains("KeepsKey") ? Flag(o, "KeepsKey") : std::optional<bool>(false);
  if (!id || id->empty() || !roomKey || !roomNo || !registerId || !guest || !start || !in || !out ||
      !at || !copy || !room || !record || !key)
    return std::nullopt;
  return TCardIntent{*id, *roomKey, *roomNo, *registerId, *guest, *start, *in,
                     *out, *copy,   *room,   *record,     *key,   *at};
}

std::optional<TPendingRecord> PendingFrom(const QJsonObject& o) {
  TPendingRecord pending;
  // Lines written before records carried ids have none; Load gives them one.
  if (o.contains("Id")) {
    const auto id = Text(o, "Id");
    if (!id) return std::nullopt;
    pending.Id = *id;
  }
  if (o.contains("Room") && !(pending.Records.Room = RoomFrom(o["Room"]))) return std::nullopt;
  if (o.contains("Record") && !(pending.Records.Record = RecordFrom(o["Record"]))) return std::nullopt;
  if (o.contains("Key") && !(pending.Records.Key = KeyFrom(o["Key"]))) return std::nullopt;
  if (pending.Records.Empty()) return std::nullopt;
  return pending;
}

std::optional<QJsonObject> ObjectOf(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// The three kinds of line, told apart by their keys: an intent ("Intent"), its settlement
// ("Settled"), records ("Id", "Room", "Record"). Lines of an older version are records only.
struct TJournalLine {
  std::optional<TPendingRecord> Pending;
  std::optional<TCardIntent> Intent;
  std::optional<std::string> Settled;
};

std::optional<TJournalLine> ReadLine(const std::string& line) {
  const auto o = ObjectOf(line);
  if (!o) return std::nullopt;
  TJournalLine read;
  if (o->contains("Intent")) {
    if (!(read.Intent = IntentFrom(*o))) return std::nullopt;
  } else if (o->contains("Settled")) {
    if (!(read.Settled = Text(*o, "Settled"))) return std::nullopt;
  } else if (!(read.Pending = PendingFrom(*o))) {
    return std::nullopt;
  }
  return read;
}

std::string SettleLine(const std::string& id) {
  return QJsonDocument(QJsonObject{{"Settled", Q(id)}}).toJson(QJsonDocument::Compact).toStdString();
}

// What the log says of an intent that the end of the program cut off.
std::string CutOffText(const TCardIntent& intent) {
  std::string text = "程序结束时房间(" + intent.RoomNo + ")正在发卡，卡片可能已经写入，请读卡核对；";
  if (intent.KeepsRecord)
    text += "发卡记录按卡号 0 补记（登记号 " + intent.RegisterId + "，客人 " + intent.GuestName + "，";
  else if (intent.KeepsRoom)
    text += "补记房间 " + intent.RoomKey + " 的发卡时间（";
  else
    text += "按卡号 0 补记钥匙账本（房间 " + intent.RoomKey + "，预订 " + intent.RegisterId + "，";
  text += "卡片开始时间 " + platform::DateTimeToText(intent.StartTime) + "，结束时间 " +
          platform::DateTimeToText(intent.CheckOutTime) + (intent.IsCopy ? "，复制卡）" : "）");
  return text;
}

// The non-blank lines of the file.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// At most the first 300 bytes of a line, for the log.
std::string Shown(const std::string& line) {
  return line.size() <= 300 ? line : line.substr(0, 300) + "…";
}

}  // namespace

std::string IsoDateTimeText(TDateTime value) {
  const auto p = platform::DecodeDateTime(value);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return text;
}

std::optional<TDateTime> ParseIsoDateTime(const std::string& text) {
  // Date and time are read apart, as plain calendar values: read as one local date-time, an
  // hour that daylight saving skips would not exist and the value would be lost.
  if (text.size() < 19 || text[10] != 'T') return std::nullopt;
  const QString q = QString::fromStdString(text);
  const QDate d = QDate::fromString(q.left(10), Qt::ISODate);
  const QTime t = QTime::fromString(q.mid(11), Qt::ISODateWithMs);
  if (!d.isValid() || !t.isValid()) return std::nullopt;
  return platform::TryEncodeDateTime(
      {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

std::string ToPendingLine(const TPendingRecord& pending) {
  QJsonObject o;
  o["Id"] = Q(pending.Id);
  const auto iso = [](TDateTime t) { return Q(IsoDateTimeText(t)); };
  if (const auto& r = pending.Records.Room)
    o["Room"] = QJsonObject{{"RoomNo", Q(r->RoomNo)}, {"LastCheckInTime", iso(r->LastCheckInTime)}};
  if (const auto& r = pending.Records.Record)
    o["Record"] = QJsonObject{{"RegisterId", Q(r->RegisterId)},
                              {"CardNo", Q(r->CardNo)},
                              {"RoomNo", Q(r->RoomNo)},
                              {"CardType", r->CardType},
                              {"LastCheckInTime", iso(r->LastCheckInTime)},
                              {"CheckInTime", iso(r->CheckInTime)},
                              {"CheckOutTime", iso(r->CheckOutTime)},
                              {"IsCopy", r->IsCopy},
                              {"GuestName", Q(r->GuestName)},
                              {"OpratingTime", iso(r->OpratingTime)}};
  if (const auto& k = pending.Records.Key)
    o["Key"] = QJsonObject{{"RoomNo", Q(k->RoomNo)},         {"RegisterId", Q(k->RegisterId)},
                           {"CardNo", Q(k->CardNo)},         {"StartTime", iso(k->StartTime)},
                           {"EndTime", iso(k->EndTime)},     {"IsCopy", k->IsCopy},
                           {"Written", k->Written},          {"IssuedAt", iso(k->IssuedAt)}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<TPendingRecord> FromPendingLine(const std::string& line) {
  const auto o = ObjectOf(line);
  if (!o || o->contains("Intent") || o->contains("Settled")) return std::nullopt;
  return PendingFrom(*o);
}

TKeyRecord TCardIntent::Key(std::int64_t cardNo, bool written) const {
  return TKeyRecord{RoomKey, RegisterId, std::to_string(cardNo), StartTime, CheckOutTime, IsCopy, written, At};
}

TCardRecords TCardIntent::Records(std::int64_t cardNo, bool written, TDateTime operatingTime) const {
  TCardRecords r;
  if (KeepsKey) r.Key = Key(cardNo, written);
  if (KeepsRoom && written) r.Room = TRoomTime{RoomKey, StartTime};
  if (KeepsRecord)
    r.Record = TIssueCardRecord{RegisterId, std::to_string(cardNo), RoomKey,  1,
                                StartTime,  CheckInTime,            CheckOutTime, IsCopy,
                                GuestName,  operatingTime};
  return r;
}

std::string ToIntentLine(const TCardIntent& intent) {
  const auto iso = [](TDateTime t) { return Q(IsoDateTimeText(t)); };
  // The key "Intent" tells the line from records; without "Id", "Room" or "Record" a version that
  // knows no intents sets it aside instead of saving it.
  QJsonObject o{{"Intent", Q(intent.Id)},
                {"At", iso(intent.At)},
                {"RoomKey", Q(intent.RoomKey)},
                {"RoomNo", Q(intent.RoomNo)},
                {"RegisterId", Q(intent.RegisterId)},
                {"GuestName", Q(intent.GuestName)},
                {"StartTime", iso(intent.StartTime)},
                {"CheckInTime", iso(intent.CheckInTime)},
                {"CheckOutTime", iso(intent.CheckOutTime)},
                {"IsCopy", intent.IsCopy},
                {"KeepsRoom", intent.KeepsRoom},
                {"KeepsRecord", intent.KeepsRecord},
                {"KeepsKey", intent.KeepsKey}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<TCardIntent> FromIntentLine(const std::string& line) {
  const auto o = ObjectOf(line);
  if (!o || !o->contains("Intent")) return std::nullopt;
  return IntentFrom(*o);
}

TPendingRecordsJournal::TPendingRecordsJournal(std::filesystem::path fileName,
                                               config::TLogFile& logFile)
    : FileName_(std::move(fileName)), LogFile_(logFile) {
  // Ids need only be unique among the lines of one folder's journals, over the years: a random
  // part per run and a counter.
  std::random_device random;
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%08x%08x-", random(), random());
  IdPrefix_ = prefix;
}

std::filesystem::path TPendingRecordsJournal::RejectedFileName() const {
  return FileName_.parent_path() / "PendingRecords.rejected.jsonl";
}

std::filesystem::path TPendingRecordsJournal::ReserveFileName() const {
  return FileName_.parent_path() / "PendingRecords.reserve";
}

bool TPendingRecordsJournal::Refuse(const std::string& why) {
  Usable_ = false;
  LogFile_.WriteFailure(why, config::TLogFile::TEcho::Always);
  return false;
}

void TPendingRecordsJournal::Track(const TPendingRecord& record, int change) {
  const auto& room = record.Records.Room;
  if (!room) return;
  auto& [time, lines] = Rooms_[room->RoomNo];
  if (change > 0) time = room->LastCheckInTime;
  lines += change;
  if (lines <= 0) Rooms_.erase(room->RoomNo);
}

void TPendingRecordsJournal::Load() {
  // A rewrite cut short leaves its temporary file ("PendingRecords.jsonl.XXXXXX") behind.
  const std::string tempPrefix = FileName_.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FileName_.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == tempPrefix.size() + 6 && name.starts_with(tempPrefix)) {
      std::error_code removeError;
      std::filesystem::remove(entry.path(), removeError);
    }
  }

  for (const auto& path : {FileName_, ReserveFileName()}) {
    const auto st = Look(path);
    if (st && !S_ISREG(st->st_mode)) {
      Refuse("待存文件 " + path.string() +
             (S_ISLNK(st->st_mode) ? " 是符号链接" : " 不是普通文件") +
             "，程序不读也不写它；在它移走之前，需要保存记录的发卡一律拒绝");
      return;
    }
  }
  std::string problem;
  const auto bytes = platform::ReadWholeFile(FileName_, problem);
  if (!bytes) {
    if (!problem.empty()) Refuse("待存文件 " + FileName_.string() + " 无法读取: " + problem);
    return;
  }
  bool rewrite = false;
  std::vector<TJournalLine> read;
  std::set<std::string> settled;  // intents settled, by a settle line or by their records' line
  for (const std::string& line : LinesOf(*bytes)) {
    auto journalLine = ReadLine(line);
    if (!journalLine) {
      // Cut short by a crash in the middle of an append, or edited by hand: kept aside whole,
      // for a person to look at, and never tried again.
      rewrite = true;
      if (platform::AppendToFileDurably(RejectedFileName(), line + "\n"))
        LogFile_.WriteFailure("待存文件中的一行无法读取，已移到 " + RejectedFileName().string() + ": " +
                       Shown(line));
      else
        LogFile_.WriteFailure("待存文件中的一行无法读取，也无法移到 " + RejectedFileName().string() +
                       "，只留在日志中: " + line);
      continue;
    }
    if (journalLine->Settled) settled.insert(*journalLine->Settled);
    if (journalLine->Pending && !journalLine->Pending->Id.empty())
      settled.insert(journalLine->Pending->Id);
    read.push_back(std::move(*journalLine));
  }
  std::string kept;
  for (auto& line : read) {
    if (line.Settled) {
      rewrite = true;
      continue;
    }
    if (line.Intent) {
      rewrite = true;
      const TCardIntent& intent = *line.Intent;
      // Settled: its records are in the database (their id among the saved ids) or in a line of
      // this file; the id is forgotten with the file's.
      if (settled.contains(intent.Id)) {
        SavedIds_.push_back(intent.Id);
        continue;
      }
      // In the place of its intent, so later lines of the room stay newer. The id is the
      // intent's: should the records be in the database after all (a settle line lost with the
      // page cache), the save finds the id among the saved ones and does not save them twice.
      LogFile_.WriteWarning(CutOffText(intent));
      line.Pending = TPendingRecord{intent.Id, intent.Records(0, true, intent.At)};
      if (line.Pending->Records.Empty()) continue;
    }
    TPendingRecord& pending = *line.Pending;
    if (pending.Id.empty()) {
      pending.Id = IdPrefix_ + std::to_string(NextId_++);
      rewrite = true;
    }
    kept += ToPendingLine(pending) + "\n";
    Track(pending, +1);
    Lines_.push_back(std::move(pending));
  }
  FileBytes_ = bytes->size();
  HeldPending_ = !Lines_.empty();
  if (!rewrite) return;
  if (Lines_.empty()) {
    std::filesystem::remove(FileName_, ec);
    SyncFolder(FileName_);
    FileBytes_ = 0;
  } else if (platform::ReplaceFileAtomically(FileName_, kept)) {
    FileBytes_ = kept.size();
  } else {
    LogFile_.WriteFailure("待存文件 " + FileName_.string() + " 无法改写，其中的记录仍按原样保存");
    // The intents stay in the file as they were: the next start must find them settled.
    Stranded_ = true;
  }
}

std::optional<TDateTime> TPendingRecordsJournal::RoomTime(const std::string& roomNo) const {
  const auto it = Rooms_.find(roomNo);
  if (it == Rooms_.end()) return std::nullopt;
  return it->second.first;
}

std::vector<TKeyRecord> TPendingRecordsJournal::PendingKeys(const std::string& roomNo) const {
  // Lines wait only while the database is away or behind: a walk over them costs nothing else.
  std::vector<TKeyRecord> keys;
  for (const auto& line : Lines_)
    if (const auto& key = line.Records.Key; key && key->RoomNo == roomNo) keys.push_back(*key);
  return keys;
}

bool TPendingRecordsJournal::Reserve(std::uint64_t bytes) {
  if (!Usable_) {
    const std::string why = "待存文件 " + FileName_.string() + " 无法使用，本次发卡的记录无法保证保存，不发卡";
    LogFile_.WriteFailure(why, config::TLogFile::TEcho::Always);
    return false;
  }
  // The space goes with the file the next line goes to: the pending file, or while there is
  // none, the reserve file that becomes it.
  std::error_code ec;
  const bool pending = std::filesystem::exists(FileName_, ec);
  const auto& target = pending ? FileName_ : ReserveFileName();
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  std::string why;
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      why = "不是普通文件";
    } else {
      const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t ahead = allocated > size ? allocated - size : 0;
      if (ahead < bytes) {
        const int rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size,
                                   static_cast<off_t>(std::max(ReserveBytes, bytes * 2)));
        // A file system that cannot set space aside at all (some network ones) is written as
        // before: nothing here can make its appends surer.
        if (rc != 0 && errno != EOPNOTSUPP) error = errno;
      }
    }
    ::close(fd);
  }
  if (why.empty() && error == 0) return true;
  why = error != 0 ? ReserveFailureText(error, target)
                   : "待存文件 " + target.string() + " 无法写入（" + why +
                         "），无法预留空间，本次发卡的记录无法保证保存，不发卡";
  LogFile_.WriteFailure(why, config::TLogFile::TEcho::Always);
  return false;
}

namespace {
// The user `uid` by name, or its number when it has none.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return "UID " + std::to_string(uid);
}
}  // namespace

std::string ReserveFailureText(int error, const std::filesystem::path& target) {
  const std::string lost = "，本次发卡的记录无法保证保存，不发卡";
  const std::string head = "待存文件 " + target.string() + " 无法预留空间（" + std::strerror(error) + "）";
  // An administrator sent to clear disk space for a folder they may not write into looks in
  // the wrong place: only a full disk or quota is called so.
  if (error == ENOSPC || error == EDQUOT)
    return head + "：磁盘" + (error == EDQUOT ? "配额" : "") + "已满" + lost + "；请清理磁盘空间";
  if (error == EACCES || error == EPERM || error == EROFS) {
    const std::filesystem::path folder = target.parent_path();
    struct stat st {};
    const std::string owner =
        ::stat(folder.c_str(), &st) == 0 ? "属主 " + UserName(st.st_uid) : "属主无法查看";
    const std::string runsAs = "本程序以用户 " + UserName(::geteuid()) + " 运行";
    if (error == EROFS)
      return head + "：数据目录 " + folder.string() + "（" + owner + "）所在的文件系统是只读的" + lost +
             "；请让该文件系统可以写入";
    return head + "：没有写入数据目录 " + folder.string() + " 的权限（" + owner + "，" + runsAs + "）" +
           lost + "；请检查该目录的属主和权限";
  }
  return head + lost;
}

bool TPendingRecordsJournal::AppendBytes(const std::string& bytes, bool durably) {
  std::error_code ec;
  bool created = false;
  if (!std::filesystem::exists(FileName_, ec) && std::filesystem::exists(ReserveFileName(), ec)) {
    // The reserve's space becomes the pending file's; the next Reserve makes a new reserve.
    created = ::rename(ReserveFileName().c_str(), FileName_.c_str()) == 0;
  }
  const int fd = ::open(FileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  created = created || (ok && st.st_size == 0);
  ok = ok && (durably ? WriteDurably(fd, bytes) : WriteAll(fd, bytes));
  ok = (::close(fd) == 0) && ok;
  if (!ok) return false;
  if (created && durably) SyncFolder(FileName_);
  FileBytes_ = static_cast<std::uint64_t>(st.st_size) + bytes.size();
  return true;
}

bool TPendingRecordsJournal::Append(const TCardRecords& records, std::string id) {
  if (!Usable_) return false;
  if (id.empty()) id = IdPrefix_ + std::to_string(NextId_++);
  TPendingRecord pending{std::move(id), records};
  // A leading line end keeps this record apart from a line cut short by an earlier crash.
  if (!AppendBytes("\n" + ToPendingLine(pending) + "\n", true)) return false;
  HeldPending_ = true;
  Track(pending, +1);
  Lines_.push_back(std::move(pending));
  return true;
}

bool TPendingRecordsJournal::BeginIntent(TCardIntent& intent) {
  if (!Usable_) return false;
  intent.Id = IdPrefix_ + std::to_string(NextId_++);
  if (!AppendBytes("\n" + ToIntentLine(intent) + "\n", true)) return false;
  Open_.insert(intent.Id);
  return true;
}

std::vector<std::string> TPendingRecordsJournal::Settle(const std::string& id, bool savedWithId,
                                                        bool kept) {
  if (Open_.erase(id) == 0) return {};
  if (savedWithId) SavedIds_.push_back(id);
  // Unflushed: lost only with the page cache, and then the records' id still settles the intent
  // at Load. An intent whose records went nowhere stays unsettled, for the next start.
  if (!kept || !AppendBytes(SettleLine(id) + "\n", false)) Stranded_ = true;
  return RemoveWhenDone();
}

std::vector<std::string> TPendingRecordsJournal::RemoveWhenDone() {
  if (!Lines_.empty() || !Open_.empty() || Stranded_) return {};
  if (FileBytes_ > 0) {
    if (!HeldPending_ && FileBytes_ < RotateBytes) return {};
    std::error_code ec;
    std::filesystem::remove(FileName_, ec);
    // The ids may be forgotten only once no line that names them can come back.
    SyncFolder(FileName_);
    FileBytes_ = 0;
    HeldPending_ = false;
  }
  return std::exchange(SavedIds_, {});
}

std::vector<TPendingRecord> TPendingRecordsJournal::Front(std::size_t count) const {
  count = std::min(count, Lines_.size());
  return {Lines_.begin(), Lines_.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<std::string> TPendingRecordsJournal::DropFront(std::size_t count) {
  count = std::min(count, Lines_.size());
  for (std::size_t i = 0; i < count; ++i) {
    Track(Lines_.front(), -1);
    SavedIds_.push_back(std::move(Lines_.front().Id));
    Lines_.pop_front();
  }
  return RemoveWhenDone();
}

}  // namespace doorlock
