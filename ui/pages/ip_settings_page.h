#pragma once
// "Configure Network Settings" (dialog 120): the device's static IP
// address, subnet mask, default gateway, DNS server, domain and host name.
// Next checks them, stores them in the device's network settings and leads
// to the serial line settings of port 1; on the peer device of a serial
// bridge it pairs the two devices instead.
#include "core/config/address_values.h"
#include "ui/controls/edit_controls.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

class CIpAddressCtrl;

// Control ids of dialog 120 (the field ids are those CheckIpSettings names).
inline constexpr int IDC_IP_MODE_DHCP = 114;
inline constexpr int IDC_IP_MODE_STATIC = 1045;
inline constexpr int IDC_IP_ADDRESS = ipcheck::kCtrlIpAddress;
inline constexpr int IDC_IP_SUBNET_MASK = ipcheck::kCtrlSubnetMask;
inline constexpr int IDC_IP_GATEWAY = ipcheck::kCtrlGateway;
inline constexpr int IDC_IP_DNS = ipcheck::kCtrlDns;
inline constexpr int IDC_IP_DOMAIN = ipcheck::kCtrlDomain;
inline constexpr int IDC_IP_HOST_NAME = ipcheck::kCtrlHostName;

// Length limits of the name fields.
inline constexpr int kHostNameLimit = 16;
inline constexpr int kDomainLimit = 63;

// The private message that moves the focus into the IP address field once
// the page is shown.
inline constexpr unsigned WM_IP_SETTINGS_FOCUS = 0x8002;  // WM_APP + 2

// The mask an address class suggests: 255.0.0.0, 255.255.0.0 or
// 255.255.255.0 for classes A, B and C; zero (none) for D and E.
CIpAddress SuggestSubnetMask(const CIpAddress& ip);

class CIpSettingsPage : public CWizardPage {
    Q_OBJECT
public:
    explicit CIpSettingsPage(CDeviceData* pDevice = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnNotify(const CNotify& notify) override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;

    // Fills blank fields from the device's values and enables the fields.
    void SelectStatic();
    // The subnet-mask field received the focus.
    void OnSubnetMaskFocus();

    int GetIpMode() const { return m_nIpMode; }
    const CMacAddress& GetMac() const { return m_mac; }
    int GetNextPageType() const { return m_nNextPageType; }
    CIpAddressCtrl* GetAddressCtrl(int nId) const;

private:
    void FocusControl(int nId);
    IpFieldInput ReadField(int nId) const;

    CFilterEdit m_editDomain;
    CFilterEdit m_editHostName;
    int m_nIpMode = -1;
    CMacAddress m_mac = CMacAddress::Broadcast();
    int m_nNextPageType = 0;
    bool m_bFiltersSet = false;
};

}  // namespace kvr
