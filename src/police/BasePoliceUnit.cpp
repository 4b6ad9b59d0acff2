#include "BasePoliceUnit.h"

#include "StrToInt.h"

namespace police {

namespace {

void AppendEscaped(std::string& out, const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

void AppendElement(std::string& out, const char* name, const std::string& value) {
  out += '<';
  out += name;
  out += '>';
  AppendEscaped(out, value);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

std::string GuestToXml(const TGuest& guest) {
  // Read first: a bad GenderID leaves before any text is made.
  const std::string salutationId =
      std::to_string(static_cast<std::int64_t>(platform::StrToInt(guest.GenderID)) + 1);
  std::string xml = "<Guest>";
  AppendElement(xml, "RoomNo", guest.RoomNo);
  AppendElement(xml, "EnterTime", guest.EnterTime);
  xml += "<IdCardTypeID>11</IdCardTypeID>";
  AppendElement(xml, "IdCardNo", guest.IdCardNo);
  AppendElement(xml, "Name", guest.Name);
  AppendElement(xml, "Nationality", guest.Nationality);
  AppendElement(xml, "GenderID", guest.GenderID);
  AppendElement(xml, "SalutationID", salutationId);
  AppendElement(xml, "CountryCode", guest.CountryCode);
  AppendElement(xml, "ProvinceCode", guest.ProvinceCode);
  AppendElement(xml, "Address", guest.Address);
  AppendElement(xml, "Birthday", guest.Birthday);
  xml += "</Guest>";
  return xml;
}

}  // namespace police
