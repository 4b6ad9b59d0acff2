-- The door-lock store on PostgreSQL, shared by several front desks. Date-times are local times.
CREATE TABLE IF NOT EXISTS T_Room (
  RoomNo          text NOT NULL PRIMARY KEY,
  LastCheckInTime timestamp
);

CREATE TABLE IF NOT EXISTS T_IssueCardRecord (
  Id              bigserial PRIMARY KEY,
  RegisterId      text,
  CardNo          text,
  RoomNo          text,
  CardType        integer,
  LastCheckInTime timestamp,
  CheckInTime     timestamp,
  CheckOutTime    timestamp,
  IsCopy          boolean,
  GuestName       text,
  OpratingTime    timestamp
);

-- The ids of pending records saved, so that a save cut short never saves one twice.
CREATE TABLE IF NOT EXISTS T_PendingRecordSaved (
  Id              varchar(64) NOT NULL PRIMARY KEY
);

-- The key ledger: which room and reservation each card was made for, so that a copy carries its
-- own reservation's start and a check-out erases only its own reservation's card. A new card's
-- row is begun before the encoder is called (Written null), so that the other desks see it.
CREATE TABLE IF NOT EXISTS T_KeyLedger (
  IntentId        varchar(64),
  RoomNo          text NOT NULL,
  RegisterId      text,
  CardNo          varchar(64),
  StartTime       timestamp,
  EndTime         timestamp,
  IsCopy          boolean,
  Written         boolean,
  IssuedAt        timestamp
);
CREATE INDEX IF NOT EXISTS T_KeyLedger_Room ON T_KeyLedger(RoomNo, RegisterId);
CREATE INDEX IF NOT EXISTS T_KeyLedger_Intent ON T_KeyLedger(IntentId);
