#pragma once
// The texts the FIAS link puts in its records (CT), each in Chinese and in English, as one
// table: a clerk reads CT on the PMS's screen, and a link whose character set cannot carry
// Chinese (Latin-1) must say the same thing in English. A new answer text is a row here, never
// a string at the place that sends it, so no text exists in one language only.
//
// A row's texts hold placeholders, {0} {1} {2}, for the values a text names (a field code, a
// room, a count). In English each value is cut to the width of its slot, so that every English
// text fits the 40 characters a PMS shows whatever the values; the Chinese takes them whole
// (ClipClearText stays the last guard, and the log keeps the whole Chinese text). Plain values;
// any thread.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fias {

// The language of the texts the link sends.
enum class TLanguage { Zh, En };

// "zh" or "en", without regard to case; nullopt for anything else.
std::optional<TLanguage> ParseLanguage(std::string_view text);

enum class TTextId {
  KeyMade,
  KeysMade,
  KeysMadePartly,
  KeyErased,
  NoCardToErase,
  BlankCardToErase,
  OtherRoomsKey,
  OtherReservationsKey,
  UnclearReservation,
  FieldInvalid,
  RoomNotInMap,
  OneShotKey,
  DepartureTooEarly,
  UnknownEncoder,
  NoWorkstation,
  WorkstationNotSet,
  WorkstationWithoutEncoder,
  QueueFull,
  Stopping,
  LinkNotUp,
  // How a card operation ended without success, when the Chinese is the card service's own.
  EncoderBusy,
  NoCard,
  BlankCard,
  EncoderFailed,
  NoKeyRecorded,
};

// What a placeholder stands for, which sets how much of its value the English keeps.
enum class TSlot {
  None,
  Field,   // a field code of ours: KT, GD
  Count,   // a number of keys, 1 to 9
  Room,    // an RN, or the digits of a card's room
  Name,    // a KC or WS as the PMS sent it
  Date,    // yymmdd
  Time,    // hhmm
  Reason,  // the card service's own words (Chinese): never in an English text
};

// The characters a value of `slot` keeps in English; a longer one is cut and ends in "...".
std::size_t SlotWidth(TSlot slot);

struct TTextRow {
  TTextId Id;
  std::string_view Zh;
  std::string_view En;
  std::array<TSlot, 3> Slots;  // {0}, {1}, {2}; None where the row has no such value
};

// Every row, in the order of TTextId.
std::span<const TTextRow> TextRows();
const TTextRow& TextRow(TTextId id);

// One text for a record, with its values.
struct TLinkText {
  TTextId Id;
  std::vector<std::string> Values;
  // The card service's or the device's own words: said in Chinese instead of the row's, which
  // stands for them in English.
  std::string Own;

  std::string In(TLanguage language) const;
};

TLinkText Say(TTextId id, std::vector<std::string> values = {});

}  // namespace fias
