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
