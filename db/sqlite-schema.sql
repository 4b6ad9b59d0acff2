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

-- The key ledger: which room and reservation each card was made for, so that a copy carries its
-- own reservation's start and a check-out erases only its own reservation's card. A new card's
-- row is begun before the encoder is called (Written null) where several desks share the store.
CREATE TABLE IF NOT EXISTS T_KeyLedger (
  IntentId        varchar(64),
  RoomNo          TEXT NOT NULL,
  RegisterId      TEXT,
  CardNo          varchar(64),
  StartTime       TEXT,
  EndTime         TEXT,
  IsCopy          INTEGER,
  Written         INTEGER,
  IssuedAt        TEXT
);
CREATE INDEX IF NOT EXISTS T_KeyLedger_Room ON T_KeyLedger(RoomNo, RegisterId);
CREATE INDEX IF NOT EXISTS T_KeyLedger_Intent ON T_KeyLedger(IntentId);
