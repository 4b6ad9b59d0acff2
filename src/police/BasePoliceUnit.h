#pragma once
// The police device as the rest of the program sees it, the guest record it hands out, and the
// guest's Guest element. A device is a class derived from TBasePolice that a program's main
// makes; PoliceOperationLock (held by the caller) orders every GetGuest.
#include <string>

namespace police {

// The current guest as the device holds it. Texts are UTF-8, copied as they are. IdCardType and
// Salutation are the device's own and never read: the Guest element has fixed or derived
// values in their places.
struct TGuest {
  std::string RoomNo;
  std::string EnterTime;
  std::string IdCardType;
  std::string IdCardNo;
  std::string Name;
  std::string Nationality;
  std::string GenderID;  // a decimal integer as text
  std::string Salutation;
  std::string CountryCode;
  std::string ProvinceCode;
  std::string Address;
  std::string Birthday;
};

class TBasePolice {
 public:
  virtual ~TBasePolice() = default;
  // Main thread, after the administrator password: the device's own settings.
  virtual void ShowOptions() {}
  // Any thread, PoliceOperationLock held: the current guest, or null when there is none. The
  // record stays the device's and unchanged until the caller releases the lock.
  virtual const TGuest* GetGuest() { return nullptr; }
};

// "<Guest>" + the twelve elements RoomNo, EnterTime, IdCardTypeID (always 11), IdCardNo, Name,
// Nationality, GenderID, SalutationID (GenderID + 1), CountryCode, ProvinceCode, Address,
// Birthday + "</Guest>", with no separators. The five characters XML reserves are written as
// entities; other text is copied as it is. A GenderID that is not a decimal integer raises
// platform::EConvertError. Keeps no state; any thread may call it.
std::string GuestToXml(const TGuest& guest);

}  // namespace police
