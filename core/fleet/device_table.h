#pragma once
// Device tables: a CSV file with a header line and one row per device,
// naming the device by its MAC address and giving its own values.
//
//   mac,ip,mask,gateway,dns,hostname,domain,password,web_password,port1_description,port2_description
//   00:20:4A:00:00:01,192.168.1.21,,,,till-01,,,,Scanner,Printer
//
// Columns (header names in any letter case, any order): mac and ip are
// required; mask, gateway, dns, hostname, domain, password (QLNX),
// web_password (the web interface's, for the command lines) and
// portN_description (N = 1 to 64) are optional. An empty cell takes the
// profile's value; 0.0.0.0 as gateway or DNS server means none.
//
// Dialects as spreadsheets write them: the separator is ',' or ';', found
// from the header line (the one of the two it has more of) unless the
// caller names it; rows of empty cells count as blank lines; empty columns
// at the end of the header are left out. MAC addresses may be written
// 00:20:4A:12:34:56, 00-20-4A-12-34-56, 00204A123456 or 0020.4A12.3456. An
// IPv4 address with a leading zero in an octet (010.1.1.1) is refused: some
// programs read it as octal, others as decimal.
//
// Reading checks every value alone (addresses, MAC, lengths, characters)
// and across rows (duplicate MAC addresses, duplicate IP addresses) and
// reports each fault with its line number; every row is read, so one run
// names every fault. CheckRowSettings then checks the
// values a row gives together with a profile by the rules of the IP
// settings page.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/address_values.h"
#include "core/fleet/input_fault.h"

namespace kvr::fleet {

struct CProfile;

inline constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxTableRows = 100000;

struct DeviceRow {
    int nLine = 0;  // line of the file where the row starts
    CMacAddress mac;
    CIpAddress ip;
    std::optional<CIpAddress> subnetMask;
    std::optional<CIpAddress> gateway;
    std::optional<CIpAddress> dns;
    std::optional<std::string> strHostName;
    std::optional<std::string> strDomain;
    std::optional<std::string> strPassword;     // the device's QLNX password
    std::optional<std::string> strWebPassword;  // the device's web interface password
    std::map<int, std::string> portDescriptions;  // port number -> description
};

struct CDeviceTable {
    std::string strFile;
    std::vector<DeviceRow> rows;
    bool bHasPasswords = false;  // some row gives a password
};

struct DeviceTableLoad {
    std::optional<CDeviceTable> table;  // set only when there is no fault
    CDeviceTable rowsRead;              // the rows that read well, also when others have faults
    InputFaults faults;
};

// `separator`: ',' or ';'; 0 finds it from the header.
DeviceTableLoad ParseDeviceTable(std::string_view text, const std::string& strFile, char separator = 0);
DeviceTableLoad LoadDeviceTable(const std::string& path, char separator = 0);

// One cell of a device table as written: quoted ("..." with quotes doubled)
// when it holds either separator, a quote or a line break, else as it is.
std::string CsvCell(std::string_view text);

// An IPv4 address as a user writes it: four decimal octets without leading
// zeros. Empty `strError` and the address, or the reason.
std::optional<CIpAddress> ParseIpv4Text(std::string_view text, std::string& strError);
// A MAC address in one of the notations above.
std::optional<CMacAddress> ParseMacText(std::string_view text);

// The row's values together with the profile, checked as the IP settings
// page checks what it is given; faults name the table file, the row's line
// and the column. Port descriptions beyond the profile's port count are
// faults too.
InputFaults CheckRowSettings(const CProfile& profile, const DeviceRow& row, const std::string& strTableFile);

// The host names a run gives (a row's own, else the profile's) are unique,
// whatever their letter case: a name given twice is a fault naming both
// rows, and so is a profile's host name that more than one row would take.
InputFaults CheckHostNames(const CProfile& profile, const CDeviceTable& table);

}  // namespace kvr::fleet
