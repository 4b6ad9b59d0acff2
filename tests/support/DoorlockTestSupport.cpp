/*
 * Sets up one front desk for a test and reads back what was left in its folder. With an encoder,
 * the constructor copies the program folder before any member opens a file there, and opens the
 * port last. Requests pass through a fresh handler on the desk's one service; card, overlap mark
 * and database are read straight from disk.
 */
#include "DoorlockTestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <cstring>

#include "EncoderLink.h"
#include "FakeConnection.h"
#include "ProgramRunner.h"
#include "T307V9DoorlockUnit.h"

namespace testsupport {

namespace {

// Runs while the desk is still being built, so it may use only members declared above `device`;
// `service` does not exist yet.
std::unique_ptr<doorlock::TBaseDoorlock> MakeDevice(TDoorlockDesk& desk) {
  switch (desk.kind) {
    case TDoorlockDesk::TDevice::None: return nullptr;
    case TDoorlockDesk::TDevice::Base: return std::make_unique<doorlock::TBaseDoorlock>();
    case TDoorlockDesk::TDevice::Encoder:
      return std::make_unique<doorlock::TT307V9Doorlock>(
          desk.option, desk.log, desk.report, desk.operationLock,
          doorlock::MakeHelperEncoderLink(desk.dir / doorlock::T307V9HelperName,
                                          desk.dir / T307V9LibraryName));
  }
  return nullptr;
}

}  // namespace

// The && skips the copy for other devices and the comma turns a finished copy into true.
TDoorlockDesk::TDoorlockDesk(TDevice which, std::chrono::seconds budget)
    : kind(which),
      copied(which == TDevice::Encoder && (CopyProgramFolder(dir.Path()), true)),
      operationLock(budget),
      device(MakeDevice(*this)) {
  if (kind == TDevice::Encoder) device->OpenPort();
}

// The port closes while the device's log, lock and folder still exist: members go only after this
// body.
TDoorlockDesk::~TDoorlockDesk() {
  if (kind == TDevice::Encoder) device->ClosePort();
}

TGuestCardInfo TDoorlockDesk::Card() const {
  const std::string bytes = ReadFile(com1 / "card");
  TGuestCardInfo info{};
  EXPECT_EQ(bytes.size(), sizeof info);
  // The smaller size bounds the copy, so a short file leaves the rest of `info` zero.
  std::memcpy(&info, bytes.data(), std::min(bytes.size(), sizeof info));
  return info;
}

bool TDoorlockDesk::Blank() const { return ReadFile(com1 / "card") == std::string(28, '\0'); }

bool TDoorlockDesk::Overlapped() const {
  return std::filesystem::exists(dir / "T307V9Sim" / "overlap");
}

TDoorlockDesk::TRows TDoorlockDesk::Rows(const std::string& sql) const {
  TRows rows;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
    EXPECT_TRUE(db.open());
    QSqlQuery query(QString::fromStdString(sql), db);
    // A failed query simply yields no rows, and NULL becomes an empty string.
    while (query.next()) {
      rows.emplace_back();
      for (int i = 0; i < query.record().count(); ++i)
        rows.back().push_back(query.value(i).toString().toStdString());
    }
  }
  // Qt wants no live database or query object on a connection being removed, hence the inner block
  // above.
  QSqlDatabase::removeDatabase("inspect");
  return rows;
}

TDoorlockDesk::TRows TDoorlockDesk::RoomRows() const {
  return Rows("select RoomNo, LastCheckInTime from T_Room");
}

TDoorlockDesk::TRows TDoorlockDesk::RecordRows() const {
  return Rows(
      "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
      " IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
}

std::string TDoorlockDesk::Ask(const std::string& request) {
  doorlock::TDoorlockMessageHandler handler(service);
  TFakeConnection connection;
  handler.HandleMessage(connection, request);
  if (!connection.Written.empty()) connection.Written.pop_back();
  return connection.Written;
}

doorlock::TCardIssueRequest CardRequest(bool copy, const std::string& building) {
  doorlock::TCardIssueRequest r;
  r.RegisterId = "REG-1";
  r.RoomBuildingCode = building;
  r.RoomFloorCode = "01";
  r.RoomNo = "01";
  r.GuestName = "张三";
  r.CheckInTime = At(2026, 12, 16, 9, 30);
  r.CheckOutTime = At(2026, 12, 18, 12, 0);
  r.IsCopy = copy;
  return r;
}

}  // namespace testsupport
