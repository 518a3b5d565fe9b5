#pragma once
// Device tables: a CSV file with a header line and one row per device,
// naming the device by its MAC address and giving its own values.
//
//   mac,ip,mask,gateway,dns,hostname,domain,password,port1_description,port2_description
//   00:20:4A:00:00:01,192.168.1.21,,,,till-01,,,Scanner,Printer
//
// Columns (header names in any letter case, any order): mac and ip are
// required; mask, gateway, dns, hostname, domain, password and
// portN_description (N = 1 to 64) are optional. An empty cell takes the
// profile's value; 0.0.0.0 as gateway or DNS server means none.
//
// Reading checks every value alone (addresses, MAC, lengths, characters)
// and across rows (duplicate MAC addresses, duplicate IP addresses) and
// reports each fault with its line number. CheckRowSettings then checks the
// values a row gives together with a profile by the rules of the IP
// settings page.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/address_values.h"
#include "fleet/input_fault.h"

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
    std::optional<std::string> strPassword;  // the device's password (QLNX and web)
    std::map<int, std::string> portDescriptions;  // port number -> description
};

struct CDeviceTable {
    std::string strFile;
    std::vector<DeviceRow> rows;
    bool bHasPasswords = false;  // some row gives a password
};

struct DeviceTableLoad {
    std::optional<CDeviceTable> table;  // set only when there is no fault
    InputFaults faults;
};

DeviceTableLoad ParseDeviceTable(std::string_view text, const std::string& strFile);
DeviceTableLoad LoadDeviceTable(const std::string& path);

// The row's values together with the profile, checked as the IP settings
// page checks what it is given; faults name the table file, the row's line
// and the column. Port descriptions beyond the profile's port count are
// faults too.
InputFaults CheckRowSettings(const CProfile& profile, const DeviceRow& row, const std::string& strTableFile);

}  // namespace kvr::fleet
