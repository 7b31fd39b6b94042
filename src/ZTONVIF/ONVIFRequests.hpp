// The ONVIF request bodies (inside the envelope UsernameToken.hpp writes) and the
// namespaces they are written in. The replies are read by ONVIFParsing.hpp.
#pragma once

#include <string>
#include <string_view>

namespace zt {

namespace ONVIFNamespace {
inline constexpr std::string_view soapEnvelope = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view device = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view media = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view media2 = "http://www.onvif.org/ver20/media/wsdl";
inline constexpr std::string_view events = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr std::string_view schema = "http://www.onvif.org/ver10/schema";
}  // namespace ONVIFNamespace

namespace ONVIFBody {
inline constexpr std::string_view getSystemDateAndTime = "<tds:GetSystemDateAndTime/>";
inline constexpr std::string_view getDeviceInformation = "<tds:GetDeviceInformation/>";
inline constexpr std::string_view getServices =
    "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>";
inline constexpr std::string_view getCapabilities =
    "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>";
std::string getProfiles(bool media2);
std::string getStreamURI(std::string_view profileToken, bool media2);
std::string getSnapshotURI(std::string_view profileToken, bool media2);
// "&", "<", ">" and the double quote, in this order; an apostrophe stays.
std::string escape(std::string_view text);
}  // namespace ONVIFBody

}  // namespace zt
