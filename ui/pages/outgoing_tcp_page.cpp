/*
 * Collects one outgoing TCP destination and copies it into the selected ports. The string and
 * index members hold the state between windows: OnInitDialog loads them once from the first port,
 * and DoDataExchange moves them to and from the controls. Leaving the page, going back and going
 * on each save the controls into the members first. Next then checks the members with CheckInput
 * and hands them to StoreInto for each selected port.
 */
#include "ui/pages/outgoing_tcp_page.h"

#include <algorithm>
#include <functional>


#include "core/config/device_data.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// Passed to the destination edit as its cue, and compared in CheckInput so that the cue text
// itself is not accepted as a destination.
constexpr const char* kDestinationCue = "Enter IP address or host name";
// Connect mode stored for each radio, and the radio shown for each mode.
constexpr int kConnectModeOfRadio[] = {CONNECT_ALWAYS, CONNECT_ON_DATA, CONNECT_ON_DCD};

// The set common to description and destination; the constructor adds the hyphen to both and the
// space to the description.
void AllowNameCharacters(CFilterEdit& edit) {
    edit.AddAllowedRange('0', '9');
    edit.AddAllowedRange('a', 'z');
    edit.AddAllowedRange('A', 'Z');
    edit.AddAllowedChar('.');
}

}  // namespace

// Zero doubles as the error result, which works because port 0 is not accepted either. "0080"
// gives 80.
int ParseDestinationPort(const std::string& text) {
    if (text.empty()) return 0;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value cannot overflow however long the text is: "70000"
        // fails at its fifth digit.
        if (value > 65535) return 0;
    }
    return static_cast<int>(value);
}

// The filters are set here, once per page object, while OnInitDialog attaches the edits anew for
// each window.
CScenarioOutgoingTcpPage::CScenarioOutgoingTcpPage()
    : CWizardPage(152), m_editDestination(kDestinationCue, true) {
    // Description: letters, digits, ".", "-" and space; destination the
    // same without space; port digits only.
    AllowNameCharacters(m_editDescription);
    m_editDescription.AddAllowedChar('-');
    m_editDescription.AddAllowedChar(' ');
    AllowNameCharacters(m_editDestination);
    m_editDestination.AddAllowedChar('-');
    m_editPort.AddAllowedRange('0', '9');
}

// The order matters: attach the edits, load the members, then call the base class, whose data
// exchange writes the members into the controls.
bool CScenarioOutgoingTcpPage::OnInitDialog() {
    // Limits, items and the information icon come with the template.
    m_editDescription.SubclassDlgItem(IDC_TCP_DESCRIPTION, GetSafeHwnd());
    m_editDestination.SubclassDlgItem(IDC_TCP_DESTINATION, GetSafeHwnd());
    m_editPort.SubclassDlgItem(IDC_TCP_PORT, GetSafeHwnd());

    // The values of port 1 (whatever ports are selected), the first time;
    // later windows of the page show what the user left in it.
    if (!m_bValuesTaken && m_pDevice != nullptr && !m_pDevice->m_ports.empty()) {
        const CTcpClientData& client = m_pDevice->m_ports.front().m_tcpClient;
        m_strDescription = client.m_destination.m_strDescription;
        m_strDestination = client.m_destination.m_strAddress;
        // An unset port shows as an empty field instead of 0.
        m_strPort = client.m_destination.m_nPort != 0 ? std::to_string(client.m_destination.m_nPort) : std::string();
        // Services count from 1 and list items from 0, so service 2 selects item 1, and StoreInto
        // adds the 1 back. A service outside the range selects no item.
        m_nService = client.m_nService >= SERVICE_RAW && client.m_nService <= SERVICE_TELNET ? client.m_nService - 1 : -1;
        // Stays at the first radio if the stored mode matches no table entry.
        m_nConnectChoice = 0;
        for (int i = 0; i < 3; ++i)
            if (kConnectModeOfRadio[i] == client.m_nConnectMode) m_nConnectChoice = i;
        m_bValuesTaken = true;
    }
    CWizardPage::OnInitDialog();  // data exchange into the controls
    return true;
}

void CScenarioOutgoingTcpPage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    if (bSaveAndValidate) {
        m_editDescription.GetText(m_strDescription);
        m_editDestination.GetText(m_strDestination);
        m_editPort.GetText(m_strPort);
        m_nService = ComboGetCurSel(GetSafeHwnd(), IDC_TCP_SERVICE);
        // A negative index, when no radio is checked, becomes 0, the first choice.
        m_nConnectChoice = std::max(0, GetCheckedRadioIndex(GetSafeHwnd(), IDC_TCP_CONNECT_ALWAYS));
    } else {
        m_editDescription.SetText(m_strDescription);
        m_editDestination.SetText(m_strDestination);
        m_editPort.SetText(m_strPort);
        ComboSetCurSel(GetSafeHwnd(), IDC_TCP_SERVICE, m_nService);
        CheckRadioIndex(GetSafeHwnd(), IDC_TCP_CONNECT_ALWAYS, m_nConnectChoice);
    }
}

bool CScenarioOutgoingTcpPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    return bResult;
}

// Saves the controls when the page is left, so a later window can show them again; leaving is not
// refused, even with invalid input.
bool CScenarioOutgoingTcpPage::OnKillActive() {
    UpdateData(true);
    return true;
}

LRESULT CScenarioOutgoingTcpPage::OnWizardBack() {
    UpdateData(true);
    return CWizardPage::OnWizardBack();
}

// Checks the members, not the controls, so UpdateData(true) must have run before. The order is
// description, destination, port, and the first failure ends it.
bool CScenarioOutgoingTcpPage::CheckInput() {
    // The warning comes first and the focus second, so the field has the focus once the message is
    // done.
    auto fail = [this](int nField, const std::function<void()>& warn) {
        warn();
        if (QWidget* field = GetDlgItem(nField)) field->setFocus(Qt::OtherFocusReason);
        return false;
    };
    if (!m_editDescription.IsValidText(m_strDescription))
        return fail(IDC_TCP_DESCRIPTION, [this] { ShowWarning(5061); });
    if (m_strDestination.empty() || !m_editDestination.IsValidText(m_strDestination) ||
        QString::fromStdString(m_strDestination).compare(QLatin1String(kDestinationCue), Qt::CaseInsensitive) == 0)
        return fail(IDC_TCP_DESTINATION, [this] { ShowWarning(5062); });
    if (ParseDestinationPort(m_strPort) == 0) return fail(IDC_TCP_PORT, [this] { ShowWarning(5063, "TCP"); });
    return true;
}

// Expects values that passed CheckInput; an invalid port text would be stored as 0.
void CScenarioOutgoingTcpPage::StoreInto(CPortData& port) const {
    CTcpClientData& client = port.m_tcpClient;
    client.m_destination.m_strDescription = m_strDescription;
    client.m_destination.m_strAddress = m_strDestination;
    client.m_destination.m_nPort = ParseDestinationPort(m_strPort);
    // No selected item (-1) is stored as SERVICE_DEFAULT.
    client.m_nService = m_nService >= 0 && m_nService <= 2 ? m_nService + 1 : SERVICE_DEFAULT;
    // The index is checked before the table is read; an index outside 0 to 2 falls back to the
    // first mode.
    client.m_nConnectMode = kConnectModeOfRadio[m_nConnectChoice >= 0 && m_nConnectChoice <= 2 ? m_nConnectChoice : 0];
}

LRESULT CScenarioOutgoingTcpPage::OnWizardNext() {
    UpdateData(true);
    if (!CheckInput()) return -1;
    if (m_pDevice != nullptr) {
        // Bounded by both the port count and the size of the vector, so a difference between them
        // cannot lead past the end.
        for (int i = 0; i < m_pDevice->GetPortCount() && size_t(i) < m_pDevice->m_ports.size(); ++i)
            if (m_pDevice->m_ports[size_t(i)].m_nState == PORT_STATE_SELECTED) StoreInto(m_pDevice->m_ports[size_t(i)]);
    }
    // Created on the first pass and reused when the user comes back and goes on again.
    if (!m_pNextPage) m_pNextPage = CreatePage(PAGE_PORT_SETTINGS);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

}  // namespace kvr
