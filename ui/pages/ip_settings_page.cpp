/*
 * Runs the wizard page that collects a device's static network values. OnInitDialog empties the
 * controls, then SelectStatic refills them from the device, switches to static mode and enables
 * them. Next reads the address fields and the two names into one input record, has CheckIpSettings
 * judge it, and writes to the device only after that check passes. The scenario then decides
 * whether the wizard goes on with the first device of a bridge or with the port settings of this
 * one. Focus on the address field is requested by a posted message that WindowProc handles.
 */
#include "ui/pages/ip_settings_page.h"

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "core/config/port_data.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {
// SelectStatic walks this array and its own array of device values with one index, so the order
// address, mask, gateway, DNS must stay the same in both.
constexpr int kAddressFields[] = {IDC_IP_ADDRESS, IDC_IP_SUBNET_MASK, IDC_IP_GATEWAY, IDC_IP_DNS};
}

CIpAddress SuggestSubnetMask(const CIpAddress& ip) {
    if (ip.IsClassA()) return CIpAddress(255, 0, 0, 0);
    if (ip.IsClassB()) return CIpAddress(255, 255, 0, 0);
    if (ip.IsClassC()) return CIpAddress(255, 255, 255, 0);
    // Zero means there is nothing to suggest; OnSubnetMaskFocus tests for it and leaves the mask
    // blank.
    return CIpAddress();
}

CIpSettingsPage::CIpSettingsPage(CDeviceData* pDevice) : CWizardPage(120) { m_pDevice = pDevice; }

// Callers test the result for null before using the field.
CIpAddressCtrl* CIpSettingsPage::GetAddressCtrl(int nId) const {
    return GetDlgItemAs<CIpAddressCtrl>(GetSafeHwnd(), nId);
}

void CIpSettingsPage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    // Attaches an edit only when it does not already hold the dialog's current control, because
    // this method runs on every exchange in both directions.
    if (m_editDomain.GetWidget() != GetDlgItem(IDC_IP_DOMAIN)) m_editDomain.SubclassDlgItem(IDC_IP_DOMAIN, GetSafeHwnd());
    if (m_editHostName.GetWidget() != GetDlgItem(IDC_IP_HOST_NAME))
        m_editHostName.SubclassDlgItem(IDC_IP_HOST_NAME, GetSafeHwnd());
    // The radio group that starts at 114: index 0 DHCP, 1 static.
    if (bSaveAndValidate) m_nIpMode = GetCheckedRadioIndex(GetSafeHwnd(), IDC_IP_MODE_DHCP);
    else CheckRadioIndex(GetSafeHwnd(), IDC_IP_MODE_DHCP, m_nIpMode);
}

bool CIpSettingsPage::OnInitDialog() {
    // The base call exchanges data and so attaches the two name edits, which is why it comes
    // before their SetText below.
    CWizardPage::OnInitDialog();
    for (int id : kAddressFields)
        if (CIpAddressCtrl* field = GetAddressCtrl(id)) field->ClearAddress();

    // The edit objects belong to the page and can outlive its window, so the allowed characters
    // are added on the first initialization only.
    for (CFilterEdit* edit : {&m_editHostName, &m_editDomain}) {
        if (!m_bFiltersSet) {
            edit->AddAllowedRange('0', '9');
            edit->AddAllowedRange('a', 'z');
            edit->AddAllowedRange('A', 'Z');
            edit->AddAllowedChar('.');
            edit->AddAllowedChar('-');
        }
        // Emptied so that SelectStatic, which fills blank controls only, takes the device's names.
        edit->SetText({});
    }
    // Set after the loop, not inside it: otherwise the second edit would be skipped and get no
    // filter.
    m_bFiltersSet = true;
    LimitDlgItemText(GetSafeHwnd(), IDC_IP_HOST_NAME, kHostNameLimit);
    LimitDlgItemText(GetSafeHwnd(), IDC_IP_DOMAIN, kDomainLimit);

    SelectStatic();
    // Without a device the broadcast address from the member's initializer stays.
    if (m_pDevice) m_mac = m_pDevice->m_network.m_mac;
    UpdateData(false);
    return true;
}

// Values already in the controls win over the device's. A field is filled only if it is blank and
// the device has a non-zero address, so an unset gateway shows as blank and not as 0.0.0.0.
void CIpSettingsPage::SelectStatic() {
    if (m_pDevice != nullptr) {
        const CNetworkData& network = m_pDevice->m_network;
        const CIpAddress* values[] = {&network.m_ip, &network.m_subnetMask, &network.m_gateway, &network.m_dns};
        for (int i = 0; i < 4; ++i) {
            CIpAddressCtrl* field = GetAddressCtrl(kAddressFields[i]);
            if (field && field->IsBlank() && !values[i]->IsZero()) field->SetAddress(values[i]->GetHostOrder());
        }
        std::string text;
        if (m_editHostName.GetText(text) == 0) m_editHostName.SetText(network.m_strHostName);
        text.clear();
        // A domain of one space counts as no domain and is not shown.
        if (m_editDomain.GetText(text) == 0 && network.m_strDomain != " ") m_editDomain.SetText(network.m_strDomain);
    }
    for (int id : kAddressFields) EnableDlgItem(GetSafeHwnd(), id, true);
    EnableDlgItem(GetSafeHwnd(), IDC_IP_DOMAIN, true);
    EnableDlgItem(GetSafeHwnd(), IDC_IP_HOST_NAME, true);
    // Must be set before UpdateData(false), which checks the radio button from this member; index
    // 1 is static.
    m_nIpMode = 1;
    UpdateData(false);
    // Posted, not called directly, so that the focus moves after the current handling is done.
    PostMessage(this, WM_IP_SETTINGS_FOCUS);
}

bool CIpSettingsPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    FormatItemWithProductName(IDC_PAGE_SUBTITLE);
    PostMessage(this, WM_IP_SETTINGS_FOCUS);
    return bResult;
}

// The focus message ends here; everything else goes to the base class.
LRESULT CIpSettingsPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_IP_SETTINGS_FOCUS) {
        FocusControl(IDC_IP_ADDRESS);
        return 0;
    }
    return CWizardPage::WindowProc(nMessage, wParam, lParam);
}

LRESULT CIpSettingsPage::OnNotify(const CNotify& notify) {
    if (notify.nId == IDC_IP_SUBNET_MASK && notify.code == NotifyCode::SetFocus) OnSubnetMaskFocus();
    return CWizardPage::OnNotify(notify);
}

// An address control is focused at its first part; any other control takes the plain widget focus.
void CIpSettingsPage::FocusControl(int nId) {
    if (CIpAddressCtrl* field = GetAddressCtrl(nId)) field->SetFieldFocus(0);
    else if (QWidget* control = GetDlgItem(nId)) control->setFocus(Qt::OtherFocusReason);
}

void CIpSettingsPage::OnSubnetMaskFocus() {
    CIpAddressCtrl* mask = GetAddressCtrl(IDC_IP_SUBNET_MASK);
    CIpAddressCtrl* ip = GetAddressCtrl(IDC_IP_ADDRESS);
    if (mask == nullptr || ip == nullptr || !mask->IsBlank()) return;
    uint32_t value = 0;
    // GetAddress returns how many parts are filled, so a partly typed address gives no suggestion.
    if (ip->GetAddress(value) != 4) return;
    const CIpAddress suggestion = SuggestSubnetMask(CIpAddress(value));
    if (!suggestion.IsZero()) mask->SetAddress(suggestion.GetHostOrder());
}

// Returns the number of filled parts along with the value, since the value alone cannot tell a
// blank field from 0.0.0.0. A missing control gives a default IpFieldInput.
IpFieldInput CIpSettingsPage::ReadField(int nId) const {
    IpFieldInput input;
    if (CIpAddressCtrl* field = GetAddressCtrl(nId)) {
        uint32_t value = 0;
        input.nFilled = field->GetAddress(value);
        input.nValue = value;
    }
    return input;
}

// A return of -1 keeps the wizard on this page.
LRESULT CIpSettingsPage::OnWizardNext() {
    UpdateData(true);
    if (m_pDevice == nullptr) return -1;

    IpSettingsInput input;
    input.ip = ReadField(IDC_IP_ADDRESS);
    input.mask = ReadField(IDC_IP_SUBNET_MASK);
    input.gateway = ReadField(IDC_IP_GATEWAY);
    input.dns = ReadField(IDC_IP_DNS);
    auto enabled = [this](int id) {
        QWidget* w = GetDlgItem(id);
        return w != nullptr && w->isEnabled();
    };
    // The check is also told which controls are enabled; a missing control counts as disabled.
    input.bDnsEnabled = enabled(IDC_IP_DNS);
    input.bDomainEnabled = enabled(IDC_IP_DOMAIN);
    input.bHostNameEnabled = enabled(IDC_IP_HOST_NAME);
    m_editDomain.GetText(input.strDomain);
    m_editHostName.GetText(input.strHostName);
    const IpSettingsCheck check = CheckIpSettings(input);
    const int nMessage = check.nMessageId, nFocus = check.nFocusId;
    // Message 0 means the input passed. Otherwise nFocusId names the field to correct, and the
    // device is still unchanged.
    if (nMessage != 0) {
        ShowWarning(nMessage);
        FocusControl(nFocus);
        return -1;
    }

    CNetworkData& network = m_pDevice->m_network;
    network.m_ip.Set(input.ip.nValue);
    network.m_subnetMask.Set(input.mask.nValue);
    network.m_gateway.Set(input.gateway.nValue);
    network.m_dns.Set(input.dns.nValue);
    network.m_strHostName = input.strHostName;
    network.m_strDomain = input.strDomain;
    network.m_bDhcp = false;

    if (m_nScenario == SCENARIO_SERIAL_BRIDGE) {
        // This page configures the bridge's peer: pair it with the first
        // device, whose configuration goes on.
        CDeviceList* devices = m_pSheet ? &m_pSheet->GetDeviceList() : nullptr;
        if (devices == nullptr || devices->empty() || !devices->front()) return -1;
        CDeviceData* first = devices->front().get();
        // CompleteBridge joins both devices and returns the type of the page that comes next.
        const int type = CompleteBridge(*first, *m_pDevice);
        // A next page of the same type is reused. For another type the new page is created before
        // the old one leaves the path, so a failed creation keeps the old page in place.
        if (!m_pNextPage || m_nNextPageType != type) {
            std::unique_ptr<CWizardPage> next = CreatePage(type, first);
            if (!next) return -1;
            if (m_pNextPage && m_pSheet) m_pSheet->RemovePathPage(m_pNextPage.get());
            m_pNextPage = std::move(next);
            m_nNextPageType = type;
        }
        // The following page gets the first device, not the one edited here.
        return WizardNextTo(m_pNextPage, first);
    }

    // Later pages work on the ports in the selected state, so the first port is marked here.
    if (!m_pDevice->m_ports.empty()) m_pDevice->m_ports.front().m_nState = PORT_STATE_SELECTED;
    // The type is compared too, because an earlier pass through the bridge branch may have left a
    // different page.
    if (!m_pNextPage || m_nNextPageType != PAGE_PORT_SETTINGS) {
        std::unique_ptr<CWizardPage> next = CreatePage(PAGE_PORT_SETTINGS, SCENARIO_TCP_SERVER);
        if (!next) return -1;
        if (m_pNextPage && m_pSheet) m_pSheet->RemovePathPage(m_pNextPage.get());
        m_pNextPage = std::move(next);
        m_nNextPageType = PAGE_PORT_SETTINGS;
    }
    // Applied on each successful pass, even when the next page is reused.
    ApplyScenario(m_pDevice, SCENARIO_TCP_SERVER);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

}  // namespace kvr
