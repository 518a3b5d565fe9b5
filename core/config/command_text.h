#pragma once
// Helpers that turn stored values into the text of device command lines.
//
// The device reads one command per line and takes a quoted value up to the
// next double quote, a bare value up to the next space. Values that reach
// the command builders (descriptions, names, SSIDs, keys, destinations) may
// come from places other than the pages, which filter what the user types:
// a discovery answer, a file, a test. These helpers keep such values from
// splitting a command or breaking its quoting; the stored value is never
// changed, only the text written into the command. The save checks every
// value first (FindUnsendableSetting of the data objects) and sends nothing
// when one would be changed.
#include <string>
#include <string_view>

namespace kvr {

// The text of a value written between double quotes (the quotes are not
// included): control characters (0x00-0x1F, 0x7F) are dropped and every
// double quote becomes a single quote.
std::string CommandQuotedText(std::string_view value);

// Whether a value can stand between double quotes unchanged (no double
// quote, no control character), and whether it can stand bare (also no
// space). The save refuses a value that cannot: it never sends a changed one.
bool IsQuotableText(std::string_view value);
bool IsBareText(std::string_view value);

// The text of a value written bare (an address or host name): control
// characters, spaces and double quotes are dropped.
std::string CommandBareText(std::string_view value);

// Names of the settings whose values go into command options, for the
// message of a save refused because of one ("%d": the port or destination).
inline constexpr std::string_view kSettingHostName = "Host name";
inline constexpr std::string_view kSettingDomain = "Domain";
inline constexpr std::string_view kSettingSsid = "Wireless network name (SSID)";
inline constexpr std::string_view kSettingEncryptionKey = "Wireless encryption key";
inline constexpr std::string_view kSettingPortDescription = "Description of port %d";
inline constexpr std::string_view kSettingPortDestination = "Destination address of port %d";
inline constexpr std::string_view kSettingUdpDescription = "Description of UDP destination %d of port %d";
inline constexpr std::string_view kSettingUdpAddress = "Address of UDP destination %d of port %d";
// A text that stays on one line of a report or a label and shows what it
// says: control characters (C0, and C1 U+0080 to U+009F with U+0085 next
// line), the Unicode line and paragraph separators (U+2028, U+2029) and the
// direction embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069) are dropped, and so are bytes 0x80 to 0x9F that begin no UTF-8
// character. Names a device reported (product, host name) reach
// the report through it, so that they cannot add lines of their own.
std::string SingleLineText(std::string_view value);

// One "*" per character (byte) of a secret, for reports.
std::string MaskedText(std::string_view secret);

// A report line of a section, indented by four spaces.
std::string Indented(std::string_view line);

}  // namespace kvr
