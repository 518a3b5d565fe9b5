#include "ui/pages/port_settings_page.h"

#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStyle>

#include "core/config/device_data.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

QComboBox* Combo(const CWizardPage& page, int nId) { return qobject_cast<QComboBox*>(page.GetDlgItem(nId)); }

// Item for a code of a list whose items stand for the codes first..first+count-1.
int ItemForCode(int nCode, int nFirst, int nCount) {
    return nCode >= nFirst && nCode < nFirst + nCount ? nCode - nFirst : -1;
}

}  // namespace

int BaudRateItemFor(int nBaudRate) {
    // The list's own search: the first item whose text begins with the text.
    const std::string wanted = std::to_string(nBaudRate);
    for (size_t i = 0; i < kBaudRates.size(); ++i)
        if (std::to_string(kBaudRates[i]).rfind(wanted, 0) == 0) return int(i);
    return -1;
}

CPortSettingsPage::CPortSettingsPage() : CWizardPage(128) {}

CPortData* CPortSettingsPage::GetSourcePort() const {
    if (m_pDevice == nullptr || m_pDevice->m_ports.empty()) return nullptr;
    for (CPortData& port : m_pDevice->m_ports)
        if (port.m_nState == PORT_STATE_SELECTED) return &port;
    return &m_pDevice->m_ports.back();
}

void CPortSettingsPage::ReadSourcePort() {
    const CPortData* port = GetSourcePort();
    if (port == nullptr) return;
    m_nBaudRateItem = BaudRateItemFor(port->m_nBaudRate);
    m_nDataBitsItem = ItemForCode(port->m_nDataBits, 5, 4);
    m_nStopBitsItem = ItemForCode(port->m_nStopBits, 1, 2);
    m_nParityItem = ItemForCode(port->m_nParity, PARITY_NONE, 5);
    m_nFlowControlItem = ItemForCode(port->m_nFlowControl, FLOW_NONE, 3);
}

bool CPortSettingsPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    SetDlgItemSystemIcon(GetSafeHwnd(), IDC_PORT_INFO_ICON, SystemIcon::Information);
    // The port's values are read once per page; a new window of the page
    // shows what the user left in the lists.
    if (!m_bPortRead) {
        m_bPortRead = true;
        ReadSourcePort();
    }
    // The items of the four other lists come with the template; a template
    // without them gets the same items here.
    const std::pair<int, QStringList> items[] = {
        {IDC_PORT_DATA_BITS, {"5", "6", "7", "8"}},
        {IDC_PORT_PARITY, {"None", "Even", "Odd", "Mark", "Space"}},
        {IDC_PORT_STOP_BITS, {"1", "2"}},
        {IDC_PORT_FLOW_CONTROL, {"None", "Hardware", "Software"}}};
    for (const auto& [id, texts] : items)
        if (QComboBox* combo = Combo(*this, id); combo && combo->count() == 0) combo->addItems(texts);
    if (QComboBox* baud = Combo(*this, IDC_PORT_BAUD_RATE)) {
        baud->clear();
        for (int rate : kBaudRates) baud->addItem(QString::number(rate), rate);
    }
    // The baud rate is always chosen from the list.
    ShowDlgItem(GetSafeHwnd(), IDC_PORT_BAUD_EDIT, false);
    EnableDlgItem(GetSafeHwnd(), IDC_PORT_BAUD_EDIT, false);
    UpdateData(false);
    return true;
}

void CPortSettingsPage::DoDataExchange(bool bSaveAndValidate) {
    CWizardPage::DoDataExchange(bSaveAndValidate);
    const std::pair<int, int*> lists[] = {{IDC_PORT_BAUD_RATE, &m_nBaudRateItem},
                                          {IDC_PORT_DATA_BITS, &m_nDataBitsItem},
                                          {IDC_PORT_PARITY, &m_nParityItem},
                                          {IDC_PORT_STOP_BITS, &m_nStopBitsItem},
                                          {IDC_PORT_FLOW_CONTROL, &m_nFlowControlItem}};
    for (const auto& [id, pItem] : lists) {
        QComboBox* combo = Combo(*this, id);
        if (combo == nullptr) continue;
        if (bSaveAndValidate) *pItem = combo->currentIndex();
        else combo->setCurrentIndex(*pItem < combo->count() ? *pItem : -1);
    }
}

bool CPortSettingsPage::OnSetActive() {
    const bool bResult = CWizardPage::OnSetActive();
    SetStep(3);
    if (QWidget* footer = GetDlgItem(IDC_PAGE_FOOTER)) footer->setFont(GetHeaderFont());
    FormatItemWithProductName(IDC_PAGE_SUBTITLE);
    return bResult;
}

LRESULT CPortSettingsPage::OnWizardNext() {
    UpdateData(true);
    if (m_pDevice == nullptr) return -1;

    bool bAnySelected = false;
    for (const CPortData& port : m_pDevice->m_ports) bAnySelected |= port.m_nState == PORT_STATE_SELECTED;
    if (bAnySelected) {
        // A list without a selection leaves that value of the ports as it is.
        QComboBox* baud = Combo(*this, IDC_PORT_BAUD_RATE);
        const int nBaudRate = baud && m_nBaudRateItem >= 0 ? baud->itemData(m_nBaudRateItem).toInt() : 0;
        for (CPortData& port : m_pDevice->m_ports) {
            if (port.m_nState != PORT_STATE_SELECTED) continue;
            if (nBaudRate > 0) port.m_nBaudRate = nBaudRate;
            if (m_nDataBitsItem >= 0) port.m_nDataBits = m_nDataBitsItem + 5;
            if (m_nParityItem >= 0) port.m_nParity = m_nParityItem + PARITY_NONE;
            if (m_nStopBitsItem >= 0) port.m_nStopBits = m_nStopBitsItem + 1;
            if (m_nFlowControlItem >= 0) port.m_nFlowControl = m_nFlowControlItem + FLOW_NONE;
            // Bridged ports stay selected for the bridging completion.
            if (m_nScenario != SCENARIO_SERIAL_BRIDGE) port.m_nState = PORT_STATE_CONFIGURED;
        }
    }

    int nNextType = PAGE_CONFIG_SUMMARY;
    if (m_nScenario == SCENARIO_SERIAL_BRIDGE) nNextType = PAGE_DISCOVERY;
    else if (m_pDevice->GetUnconfiguredPortCount() >= 1) nNextType = PAGE_PORT_SELECTION;
    if (!m_pNextPage) m_pNextPage = CreatePage(nNextType);
    // The discovery page of a bridge sets the peer device itself.
    if (m_nScenario == SCENARIO_SERIAL_BRIDGE) return WizardNextTo(m_pNextPage);
    return WizardNextTo(m_pNextPage, m_pDevice);
}

LRESULT CPortSettingsPage::OnWizardBack() {
    // Nothing goes into the ports; the lists keep what the user chose.
    UpdateData(true);
    return CWizardPage::OnWizardBack();
}

}  // namespace kvr
