/*
 * Turns a guest record into its XML element by appending the fields in a fixed order to one
 * string. The record is read throughout, so a caller whose record belongs to the device keeps the
 * lock until this returns.
 */
#include "BasePoliceUnit.h"

#include "RequestXml.h"
#include "StrToInt.h"

namespace police {

std::string GuestToXml(const TGuest& guest) {
  // Read first: a bad GenderID leaves before any text is made.
  const std::string salutationId =
      std::to_string(static_cast<std::int64_t>(platform::StrToInt(guest.GenderID)) + 1);
  std::string xml = "<Guest>";
  kind::AppendXmlElement(xml, "RoomNo", guest.RoomNo);
  kind::AppendXmlElement(xml, "EnterTime", guest.EnterTime);
  xml += "<IdCardTypeID>11</IdCardTypeID>";
  kind::AppendXmlElement(xml, "IdCardNo", guest.IdCardNo);
  kind::AppendXmlElement(xml, "Name", guest.Name);
  kind::AppendXmlElement(xml, "Nationality", guest.Nationality);
  kind::AppendXmlElement(xml, "GenderID", guest.GenderID);
  // A GenderID of "1" gives "2" here; the number was widened to 64 bits before the 1 was added, so
  // 2147483647 would not overflow.
  kind::AppendXmlElement(xml, "SalutationID", salutationId);
  kind::AppendXmlElement(xml, "CountryCode", guest.CountryCode);
  kind::AppendXmlElement(xml, "ProvinceCode", guest.ProvinceCode);
  kind::AppendXmlElement(xml, "Address", guest.Address);
  kind::AppendXmlElement(xml, "Birthday", guest.Birthday);
  xml += "</Guest>";
  return xml;
}

}  // namespace police
