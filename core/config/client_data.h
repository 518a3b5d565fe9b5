#pragma once
// Outgoing connection settings of one serial port: a remote endpoint, the TCP
// destination with its service and connect mode, and the list of UDP
// destinations. They add no command or report lines of their own; the owning
// CPortData reads their fields.
#include <cstddef>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "core/config/base_data.h"

namespace kvr {

// Service the device speaks on an outgoing TCP connection.
inline constexpr int SERVICE_DEFAULT = 0;
inline constexpr int SERVICE_RAW = 1;
inline constexpr int SERVICE_RLOGIN = 2;
inline constexpr int SERVICE_TELNET = 3;

// When the device opens an outgoing TCP connection.
inline constexpr int CONNECT_ALWAYS = 1;
inline constexpr int CONNECT_ON_DCD = 2;
inline constexpr int CONNECT_ON_DATA = 3;

// One remote endpoint: the user's name for it, its address or host name and
// its TCP or UDP port (0 = not set).
class CDestinationData {
public:
    CDestinationData() = default;
    CDestinationData(std::string strDescription, std::string strAddress, int nPort)
        : m_strDescription(std::move(strDescription)), m_strAddress(std::move(strAddress)), m_nPort(nPort) {}

    void Reset();

    bool operator==(const CDestinationData&) const = default;

    std::string m_strDescription;
    std::string m_strAddress;
    int m_nPort = 0;
};

class CTcpClientData : public CBaseData {
public:
    CTcpClientData() { Reset(); }

    void Reset();

    // String-table text of the connect mode; empty for an unknown mode.
    std::string GetConnectModeText() const;
    // String-table text of the service; "Default" for 0 and unknown codes.
    std::string GetServiceText() const;
    // Command keyword of the service: raw, rlogin, telnet or default.
    std::string GetServiceKeyword() const;

    bool BuildCommands(std::vector<std::string>& list) override;
    bool BuildReport(std::vector<std::string>& list) override;

    CDestinationData m_destination;
    int m_nService = SERVICE_RAW;
    int m_nConnectMode = CONNECT_ALWAYS;
};

// The UDP destinations of a port, in the order the user added them. The list
// owns its elements; copies are deep.
class CUdpClientData : public CBaseData {
public:
    CUdpClientData() = default;
    CUdpClientData(const CUdpClientData& other);
    CUdpClientData& operator=(const CUdpClientData& other);
    CUdpClientData(CUdpClientData&&) noexcept = default;
    CUdpClientData& operator=(CUdpClientData&&) noexcept = default;
    ~CUdpClientData() override = default;

    // Deletes every destination.
    void RemoveAll();
    // Appends a destination at the end; the list owns it. Returns it.
    CDestinationData& Add(CDestinationData destination);
    // Deletes the destination at the 0-based index; false when out of range.
    bool RemoveAt(std::size_t index);
    // Deletes the given destination if it is in the list; false otherwise.
    bool Remove(const CDestinationData* pDestination);
    std::size_t GetCount() const { return m_destinations.size(); }

    bool BuildCommands(std::vector<std::string>& list) override;
    bool BuildReport(std::vector<std::string>& list) override;

    std::vector<std::unique_ptr<CDestinationData>> m_destinations;
};

}  // namespace kvr
