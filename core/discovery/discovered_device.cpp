/*
 * Turns a decoded discovery answer into a device record and resolves the names and port counts
 * that belong to it. FromResponse starts from a record holding client, interface and password,
 * copies the basic fields, then overlays the optional ones the answer carries and grades the
 * record by them. Three constant tables supply what an answer may leave out: product name by
 * hardware type, port count by product name, and country name by index. The lookups tie together,
 * since the product name settled in FromResponse is the key GetPortCount uses later. Copying
 * duplicates the pending IP settings but shares the client pointer.
 */
#include "core/discovery/discovered_device.h"

#include <algorithm>

#include "core/common/settings.h"
#include "core/discovery/qlnx_packets.h"

namespace kvr {

namespace {

// Default product name by hardware type.
constexpr std::array<std::string_view, CDiscoveredDevice::kHardwareTypeCount> kHardwareTypeNames = {
    "Unknown",            // 0
    "Zarn Hub 8",         // 1
    "Zarn Hub 16",        // 2
    "Zarn Hub 32",        // 3
    "Zarn Hub 16R",       // 4
    "Zarn Classic",       // 5
    "Zarn Classic R",     // 6
    "Zarn Solo Comshade", // 7
    "Zarn Hub 2",         // 8
    "Zarn Hub 4",         // 9
    "Zarn Solo B Comshade", // 10
    "Zarn Solo D",        // 11
    "Zarn Hub 2",         // 12
    "Zarn Hub 4",         // 13
    "Zarn Solo C",        // 14
    "Zarn Solo B",        // 15
    "Zarn Solo A",        // 16
};

// Pairs a product name with its port count for the scan in GetModelPortCount. Adding a model means
// adding a row here; a name without a row, such as "Unknown", yields 0, which the callers read as
// not determined.
struct ModelEntry {
    // Views a string literal, which lives as long as the program, so nothing has to be owned or
    // freed.
    std::string_view name;
    // At least 1 in the rows below, because 0 is the answer for a name that is not found.
    uint8_t nPorts;
};

// Product name to number of serial ports, tried in this order.
constexpr ModelEntry kModels[] = {
    {"Zarn Solo A", 1},  {"Zarn Solo B", 1},  {"Zarn Solo B Comshade", 1}, {"Zarn Solo Comshade", 1},
    {"Zarn Solo C", 1},  {"Zarn Solo D", 1},  {"Zarn Hub 2", 2},           {"Zarn Hub 2X", 2},
    {"Zarn Hub 4", 4},   {"Zarn Hub 4X", 4},  {"Zarn Hub 8", 8},           {"Zarn Hub 16", 16},
    {"Zarn Hub 16R", 16},
};

// Country names by index (wireless country).
constexpr std::array<std::string_view, CDiscoveredDevice::kCountryCount> kCountryNames = {
    "United States",  // 0
    "Afghanistan",  // 1
    "Albania",  // 2
    "Algeria",  // 3
    "American Samoa",  // 4
    "Andorra",  // 5
    "Angola",  // 6
    "Anguilla",  // 7
    "Antarctica",  // 8
    "Antigua and Barbuda",  // 9
    "Argentina",  // 10
    "Armenia",  // 11
    "Aruba",  // 12
    "Australia",  // 13
    "Austria",  // 14
    "Azerbaijan",  // 15
    "Bahamas",  // 16
    "Bahrain",  // 17
    "Bangladesh",  // 18
    "Barbados",  // 19
    "Belarus",  // 20
    "Belgium",  // 21
    "Belize",  // 22
    "Benin",  // 23
    "Bermuda",  // 24
    "Bhutan",  // 25
    "Bolivia",  // 26
    "Bosnia and Herzegovina",  // 27
    "Botswana",  // 28
    "Bouvet Island",  // 29
    "Brazil",  // 30
    "British Indian Ocean Territory",  // 31
    "Brunei",  // 32
    "Bulgaria",  // 33
    "Burkina Faso",  // 34
    "Burundi",  // 35
    "Cambodia",  // 36
    "Cameroon",  // 37
    "Canada",  // 38
    "Cape Verde",  // 39
    "Cayman Islands",  // 40
    "Central African Republic",  // 41
    "Chad",  // 42
    "Chile",  // 43
    "China",  // 44
    "Christmas Island",  // 45
    "Cocos Islands",  // 46
    "Colombia",  // 47
    "Comoros",  // 48
    "Congo",  // 49
    "Congo, Democratic Republic of",  // 50
    "Cook Islands",  // 51
    "Costa Rica",  // 52
    "Cote d'Ivoire",  // 53
    "Croatia",  // 54
    "Cuba",  // 55
    "Cyprus",  // 56
    "Czech Republic",  // 57
    "Denmark",  // 58
    "Djibouti",  // 59
    "Dominica",  // 60
    "Dominican Republic",  // 61
    "East Timor",  // 62
    "Ecuador",  // 63
    "Egypt",  // 64
    "El Salvador",  // 65
    "Equatorial Guinea",  // 66
    "Eritrea",  // 67
    "Estonia",  // 68
    "Ethiopia",  // 69
    "Falkland Islands (Islas Malvinas)",  // 70
    "Faroe Islands",  // 71
    "Fiji Islands",  // 72
    "Finland",  // 73
    "France",  // 74
    "French Guiana",  // 75
    "French Polynesia",  // 76
    "French Southern Territories",  // 77
    "Gabon",  // 78
    "Gambia",  // 79
    "Georgia",  // 80
    "Germany",  // 81
    "Ghana",  // 82
    "Gibraltar",  // 83
    "Greece",  // 84
    "Greenland",  // 85
    "Grenada",  // 86
    "Guadeloupe",  // 87
    "Guam",  // 88
    "Guatemala",  // 89
    "Guinea",  // 90
    "Guinea-Bissau",  // 91
    "Guyana",  // 92
    "Haiti",  // 93
    "Heard and McDonald Islands",  // 94
    "Vatican City",  // 95
    "Honduras",  // 96
    "Hong Kong",  // 97
    "Hungary",  // 98
    "Iceland",  // 99
    "India",  // 100
    "Indonesia",  // 101
    "Iran",  // 102
    "Iraq",  // 103
    "Ireland",  // 104
    "Israel",  // 105
    "Italy",  // 106
    "Jamaica",  // 107
    "Japan",  // 108
    "Jordan",  // 109
    "Kazakhstan",  // 110
    "Kenya",  // 111
    "Kiribati",  // 112
    "Korea, North",  // 113
    "Korea (South)",  // 114
    "Kuwait",  // 115
    "Kyrgyzstan",  // 116
    "Laos",  // 117
    "Latvia",  // 118
    "Lebanon",  // 119
    "Lesotho",  // 120
    "Liberia",  // 121
    "Libya",  // 122
    "Liechtenstein",  // 123
    "Lithuania",  // 124
    "Luxembourg",  // 125
    "Macau S.A.R.",  // 126
    "Macedonia, Former Yugoslav Republic of",  // 127
    "Madagascar",  // 128
    "Malawi",  // 129
    "Malaysia",  // 130
    "Maldives",  // 131
    "Mali",  // 132
    "Malta",  // 133
    "Marshall Islands",  // 134
    "Martinique",  // 135
    "Mauritania",  // 136
    "Mauritius",  // 137
    "Mayotte",  // 138
    "Mexico",  // 139
    "Micronesia, Federated States of",  // 140
    "Moldova",  // 141
    "Monaco",  // 142
    "Mongolia",  // 143
    "Montserrat",  // 144
    "Morocco",  // 145
    "Mozambique",  // 146
    "Myanmar",  // 147
    "Namibia",  // 148
    "Nauru",  // 149
    "Nepal",  // 150
    "Netherlands",  // 151
    "Netherlands Antilles",  // 152
    "New Caledonia",  // 153
    "New Zealand",  // 154
    "Nicaragua",  // 155
    "Niger",  // 156
    "Nigeria",  // 157
    "Niue",  // 158
    "Norfolk Island",  // 159
    "Northern Mariana Islands",  // 160
    "Norway",  // 161
    "Oman",  // 162
    "Pakistan",  // 163
    "Palau",  // 164
    "Panama",  // 165
    "Papua New Guinea",  // 166
    "Paraguay",  // 167
    "Peru",  // 168
    "Philippines",  // 169
    "Pitcairn",  // 170
    "Poland",  // 171
    "Portugal",  // 172
    "Puerto Rico",  // 173
    "Qatar",  // 174
    "Reunion",  // 175
    "Romania",  // 176
    "Russia",  // 177
    "Rwanda",  // 178
    "Saint Helena",  // 179
    "Saint Kitts and Nevis",  // 180
    "Saint Lucia",  // 181
    "Saint Pierre and Miquelon",  // 182
    "Saint Vincent and the Grenadines",  // 183
    "Samoa",  // 184
    "San Marino",  // 185
    "Sao Tome and Principe",  // 186
    "Saudi Arabia",  // 187
    "Senegal",  // 188
    "Seychelles",  // 189
    "Sierra Leone",  // 190
    "Singapore",  // 191
    "Slovakia",  // 192
    "Slovenia",  // 193
    "Solomon Islands",  // 194
    "Somalia",  // 195
    "South Africa",  // 196
    "South Georgia and the South Sandwich Islands",  // 197
    "Spain",  // 198
    "Sri Lanka",  // 199
    "Sudan",  // 200
    "Suriname",  // 201
    "Svalbard and Jan Mayen Islands",  // 202
    "Swaziland",  // 203
    "Sweden",  // 204
    "Switzerland",  // 205
    "Syria",  // 206
    "Taiwan",  // 207
    "Tajikistan",  // 208
    "Tanzania",  // 209
    "Thailand",  // 210
    "Togo",  // 211
    "Tokelau",  // 212
    "Tonga",  // 213
    "Trinidad and Tobago",  // 214
    "Tunisia",  // 215
    "Turkey",  // 216
    "Turkmenistan",  // 217
    "Turks and Caicos Islands",  // 218
    "Tuvalu",  // 219
    "Uganda",  // 220
    "Ukraine",  // 221
    "United Arab Emirates",  // 222
    "United Kingdom",  // 223
    "United States Minor Outlying Islands",  // 224
    "Uruguay",  // 225
    "Uzbekistan",  // 226
    "Vanuatu",  // 227
    "Venezuela",  // 228
    "Vietnam",  // 229
    "Virgin Islands, British",  // 230
    "Virgin Islands, U.S.",  // 231
    "Wallis and Futuna Islands",  // 232
    "Western Sahara",  // 233
    "Yemen",  // 234
    "Yugoslavia",  // 235
    "Zambia",  // 236
    "Zimbabwe",  // 237
};

}  // namespace

// Hands out one shared string by reference, so the default arguments in the class can use it
// without building a CSettings for each record. The reference stays valid until static objects are
// destroyed at program end.
const std::string& DefaultFactoryPassword() {
    // Initialised once, on the first call, even when several threads arrive together. It comes
    // from a default-constructed CSettings, so a password from settings loaded elsewhere does not
    // show up here.
    static const std::string strDefault = CSettings{}.strFactoryPassword;
    return strDefault;
}

// Members other than the password keep the initialisers of the class: no client, interface 0,
// information level 0 and no pending IP settings.
CDiscoveredDevice::CDiscoveredDevice(std::string strPassword) : m_strPassword(std::move(strPassword)) {}

// Stores the client as a plain pointer. The client must outlive this record and its copies for as
// long as they use it, since they share the pointer and none of them deletes it.
CDiscoveredDevice::CDiscoveredDevice(CQlnxClient* pClient, uint32_t dwInterface, std::string strPassword)
    : m_pClient(pClient), m_dwInterface(dwInterface), m_strPassword(std::move(strPassword)) {}

// Written out by hand because the three unique_ptr members cannot be copied by default. A member
// added to the class must be added to this list too, in declaration order; forgotten, it would
// silently take its default value in each copy. A pending setting that is null stays null, while
// one that is set gets its own CIpAddress, so changing the copy leaves the source alone.
CDiscoveredDevice::CDiscoveredDevice(const CDiscoveredDevice& other)
    : m_nInfoLevel(other.m_nInfoLevel),
      m_mac(other.m_mac),
      m_ip(other.m_ip),
      m_bMisconfigured(other.m_bMisconfigured),
      m_subnetMask(other.m_subnetMask),
      m_gateway(other.m_gateway),
      m_dns(other.m_dns),
      m_strHostName(other.m_strHostName),
      m_strDomain(other.m_strDomain),
      m_nHardwareType(other.m_nHardwareType),
      m_nValue7(other.m_nValue7),
      m_strText8(other.m_strText8),
      m_bDhcp(other.m_bDhcp),
      m_strProductName(other.m_strProductName),
      m_dwValue14(other.m_dwValue14),
      m_nPortCount(other.m_nPortCount),
      m_strSsid(other.m_strSsid),
      m_nAutoSsid(other.m_nAutoSsid),
      m_nAuthentication(other.m_nAuthentication),
      m_nEncryption(other.m_nEncryption),
      m_strEncryptionKey(other.m_strEncryptionKey),
      m_nCountry(other.m_nCountry),
      m_countryList(other.m_countryList),
      m_nCountryCount(other.m_nCountryCount),
      m_pClient(other.m_pClient),
      m_dwInterface(other.m_dwInterface),
      m_strPassword(other.m_strPassword),
      m_conflictAddresses(other.m_conflictAddresses),
      m_pNewIp(other.m_pNewIp ? std::make_unique<CIpAddress>(*other.m_pNewIp) : nullptr),
      m_pNewSubnetMask(other.m_pNewSubnetMask ? std::make_unique<CIpAddress>(*other.m_pNewSubnetMask) : nullptr),
      m_pNewGateway(other.m_pNewGateway ? std::make_unique<CIpAddress>(*other.m_pNewGateway) : nullptr) {}

// Copies first and then moves the copy in. If copying throws, for instance for lack of memory,
// this record is still unchanged, because the move itself is noexcept. The list of members thus
// has to be kept up in the copy constructor alone.
CDiscoveredDevice& CDiscoveredDevice::operator=(const CDiscoveredDevice& other) {
    // Assigning a record to itself would work without this test, but would copy everything for
    // nothing.
    if (this != &other) {
        // The named copy is turned into an rvalue below, which selects the move assignment;
        // passing it as an lvalue would call this operator again without end.
        CDiscoveredDevice copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The unique_ptr members free the pending IP settings. m_pClient is left untouched, as the record
// does not own it.
CDiscoveredDevice::~CDiscoveredDevice() = default;

// Joins the addresses in stored order; a record that is not in conflict gives an empty text.
std::string CDiscoveredDevice::ConflictAddressesText() const {
    std::string text;
    for (const CIpAddress& a : m_conflictAddresses) {
        // The separator goes in front of every address after the first, so two addresses give "a,
        // b" with nothing trailing.
        if (!text.empty()) text += ", ";
        text += a.Format();
    }
    return text;
}

// Works in two stages: fields copied unconditionally, then optional fields guarded by their Has
// test, so an absent one keeps the default of the class. The caller owns the returned record; the
// client is merely referenced by it.
std::unique_ptr<CDiscoveredDevice> CDiscoveredDevice::FromResponse(const QlnxResponse& r, CQlnxClient* pClient,
                                                                   uint32_t dwInterface, std::string strPassword) {
    auto d = std::make_unique<CDiscoveredDevice>(pClient, dwInterface, std::move(strPassword));
    d->m_mac = r.mac;
    d->m_ip = r.ip;
    d->m_subnetMask = r.subnetMask;
    d->m_gateway = r.gateway;
    d->m_strHostName = r.strHostName;
    d->m_strDomain = r.strDomain;
    // Keeps the type inside the name table: 16 is stored as it is, while 17 or more becomes 0,
    // whose name is "Unknown".
    d->m_nHardwareType = r.nHardwareType < kHardwareTypeCount ? r.nHardwareType : 0;
    d->m_nValue7 = r.nValue7;
    d->m_strText8 = r.strText8;
    // A provisional name taken from the corrected type. It stays when the answer brings no product
    // name and is replaced below when it does.
    d->m_strProductName = GetHardwareTypeName(d->m_nHardwareType);

    // The last present field in this order decides the information level.
    d->m_nInfoLevel = 0;
    // From here on the order of the blocks is part of the result, since each one overwrites the
    // level set before it. An answer with none of these fields stays at level 0.
    if (r.HasMisconfigured()) {
        d->m_bMisconfigured = r.nMisconfigured != 0;
        d->m_nInfoLevel = 1;
    }
    if (r.HasProductName()) {
        d->m_strProductName = r.strProductName;
        d->m_nInfoLevel = 1;
    }
    if (r.HasValue14()) {
        d->m_dwValue14 = r.dwValue14;
        d->m_nInfoLevel = 1;
    }
    // A count of 0 in the answer still raises the level to 2, but GetPortCount then treats it as
    // not set and asks the model table.
    if (r.HasPortCount()) {
        d->m_nPortCount = r.nPortCount;
        d->m_nInfoLevel = 2;
    }
    // Comes after the port count and sets the level back: product name, port count and DNS
    // together end at 1, not 2. With an SSID as well, the block further down raises it to 2 again,
    // and IsExtended becomes true.
    if (r.HasDns()) {
        d->m_dns = r.dns;
        d->m_nInfoLevel = 1;
    }
    if (r.HasDhcp()) {
        d->m_bDhcp = r.dwDhcp != 0;
        d->m_nInfoLevel = 1;
    }
    if (r.HasSsid()) {
        d->m_strSsid = r.strSsid;
        d->m_nInfoLevel = 2;
    }
    if (r.HasAutoSsid()) {
        d->m_nAutoSsid = r.nAutoSsid;
        d->m_nInfoLevel = 2;
    }
    if (r.HasAuthentication()) {
        d->m_nAuthentication = r.nAuthentication;
        d->m_nInfoLevel = 2;
    }
    if (r.HasEncryption()) {
        d->m_nEncryption = r.nEncryption;
        d->m_nInfoLevel = 2;
    }
    if (r.HasEncryptionKey()) {
        d->m_strEncryptionKey = r.strEncryptionKey;
        d->m_nInfoLevel = 2;
    }
    if (r.HasCountry()) {
        d->m_nCountry = r.nCountry;
        d->m_nInfoLevel = 2;
    }

    // The list has no influence on the information level. When it is empty, list and count both
    // keep their empty defaults.
    if (!r.countryList.empty()) {
        // Keeps the first kMaxCountryList entries: of 1500 received, 1024 remain. That bound also
        // guarantees that the cast to uint16_t below loses nothing and that the count equals the
        // size of the stored list.
        const size_t n = std::min(r.countryList.size(), kMaxCountryList);
        d->m_countryList.assign(r.countryList.begin(), r.countryList.begin() + static_cast<std::ptrdiff_t>(n));
        d->m_nCountryCount = static_cast<uint16_t>(n);
    }
    return d;
}

// Remembers a count found in the table, so the scan runs once. After that the stored count wins,
// even if m_strProductName is changed later. An unknown name leaves 0 behind, and the next call
// looks again.
uint8_t CDiscoveredDevice::GetPortCount() {
    if (m_nPortCount == 0) m_nPortCount = GetModelPortCount(m_strProductName);
    return m_nPortCount;
}

// Chosen for const records, and therefore by IsSinglePort and IsMultiPort. With an undetermined
// count of 0 both of those are false.
uint8_t CDiscoveredDevice::GetPortCount() const {
    return m_nPortCount != 0 ? m_nPortCount : GetModelPortCount(m_strProductName);
}

// Index 237 gives "Zimbabwe" and 238 an empty string. Index 0 is a real entry, so a record whose
// country was not reported cannot be told from "United States" by the name alone.
std::string CDiscoveredDevice::GetCountryName(unsigned index) {
    return index < kCountryNames.size() ? std::string(kCountryNames[index]) : std::string();
}

// Falls back to entry 0 instead of an empty text, so callers get something to show for any number.
std::string CDiscoveredDevice::GetHardwareTypeName(unsigned hardwareType) {
    return std::string(kHardwareTypeNames[hardwareType < kHardwareTypeNames.size() ? hardwareType : 0]);
}

// Compares whole names, so "Zarn Hub 2X" does not match the row "Zarn Hub 2"; the order of the
// rows matters just for duplicates, where the first would win.
uint8_t CDiscoveredDevice::GetModelPortCount(std::string_view productName) {
    for (const ModelEntry& model : kModels)
        if (model.name == productName) return model.nPorts;
    return 0;
}

}  // namespace kvr
