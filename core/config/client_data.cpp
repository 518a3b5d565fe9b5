/*
 * Holds the outgoing TCP and UDP connection settings, turning TCP codes into display texts or
 * command keywords and managing the UDP destination list. Display texts come from the string table
 * through Str, so an id missing there stops the build. The UDP list holds its elements through
 * unique_ptr, which is why copying is written out by hand.
 */
#include "core/config/client_data.h"

#include <algorithm>

#include "core/common/string_table.h"

namespace kvr {

void CDestinationData::Reset() {
    m_strDescription.clear();
    m_strAddress.clear();
    m_nPort = 0;
}

// The constructor runs this too, so new and reset objects hold the same defaults.
void CTcpClientData::Reset() {
    m_destination.Reset();
    m_nService = SERVICE_RAW;
    m_nConnectMode = CONNECT_ALWAYS;
}

std::string CTcpClientData::GetConnectModeText() const {
    switch (m_nConnectMode) {
    case CONNECT_ALWAYS: return std::string(Str<85>());
    case CONNECT_ON_DCD: return std::string(Str<86>());
    case CONNECT_ON_DATA: return std::string(Str<87>());
    default: return {};
    }
}

std::string CTcpClientData::GetServiceText() const {
    switch (m_nService) {
    case SERVICE_RAW: return std::string(Str<88>());
    case SERVICE_RLOGIN: return std::string(Str<89>());
    case SERVICE_TELNET: return std::string(Str<90>());
    default: return std::string(Str<91>());
    }
}

std::string CTcpClientData::GetServiceKeyword() const {
    switch (m_nService) {
    case SERVICE_RAW: return "raw";
    case SERVICE_RLOGIN: return "rlogin";
    case SERVICE_TELNET: return "telnet";
    default: return "default";
    }
}

bool CTcpClientData::BuildCommands(std::vector<std::string>&) { return true; }
bool CTcpClientData::BuildReport(std::vector<std::string>&) { return true; }

CUdpClientData::CUdpClientData(const CUdpClientData& other) : CBaseData(other) {
    m_destinations.reserve(other.m_destinations.size());
    // Null entries are skipped, so a copy can be shorter than its source.
    for (const auto& p : other.m_destinations)
        if (p) m_destinations.push_back(std::make_unique<CDestinationData>(*p));
}

CUdpClientData& CUdpClientData::operator=(const CUdpClientData& other) {
    if (this == &other) return *this;
    // The copy is completed before the old list is replaced; if an allocation throws, this object
    // is unchanged.
    CUdpClientData copy(other);
    m_destinations = std::move(copy.m_destinations);
    return *this;
}

void CUdpClientData::RemoveAll() { m_destinations.clear(); }

CDestinationData& CUdpClientData::Add(CDestinationData destination) {
    m_destinations.push_back(std::make_unique<CDestinationData>(std::move(destination)));
    // The element lives on the heap, so this reference survives later growth of the vector and
    // ends when the destination is removed.
    return *m_destinations.back();
}

bool CUdpClientData::RemoveAt(std::size_t index) {
    if (index >= m_destinations.size()) return false;
    // Later destinations move down by one index.
    m_destinations.erase(m_destinations.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool CUdpClientData::Remove(const CDestinationData* pDestination) {
    // Matches by address, not content: an equal destination held elsewhere is not found.
    auto it = std::find_if(m_destinations.begin(), m_destinations.end(),
                           [pDestination](const auto& p) { return p.get() == pDestination; });
    if (it == m_destinations.end()) return false;
    m_destinations.erase(it);
    return true;
}

bool CUdpClientData::BuildCommands(std::vector<std::string>&) { return true; }
bool CUdpClientData::BuildReport(std::vector<std::string>&) { return true; }

}  // namespace kvr
