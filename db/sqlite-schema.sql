-- The door-lock store on SQLite (Client.db). Date-times are local ISO 8601 text.
CREATE TABLE IF NOT EXISTS T_Room (
  RoomNo          TEXT NOT NULL PRIMARY KEY,
  LastCheckInTime TEXT
);

CREATE TABLE IF NOT EXISTS T_IssueCardRecord (
  Id              INTEGER PRIMARY KEY AUTOINCREMENT,
  RegisterId      TEXT,
  CardNo          TEXT,
  RoomNo          TEXT,
  CardType        INTEGER,
  LastCheckInTime TEXT,
  CheckInTime     TEXT,
  CheckOutTime    TEXT,
  IsCopy          INTEGER,
  GuestName       TEXT,
  OpratingTime    TEXT
);

-- The ids of pending records saved, so that a save cut short never saves one twice.
CREATE TABLE IF NOT EXISTS T_PendingRecordSaved (
  Id              varchar(64) NOT NULL PRIMARY KEY
);
