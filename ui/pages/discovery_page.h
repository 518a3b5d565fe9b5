#pragma once
// The page on which the user picks a device from those found on the network
// (dialog 118). Normally it selects the device to configure; created with
// the serial bridge scenario it selects the bridge's second, single-port
// device (peer mode). The page owns a discovery engine whose sweep runs on
// a worker thread and ends with the FinishedDiscovery message; on Next the
// chosen device gets its configuration in the device list and the IP
// settings page follows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/device_data.h"
#include "core/discovery/network_diagnosis.h"
#include "core/discovery/qlnx_client.h"
#include "ui/framework/image_list.h"
#include "ui/shell/wizard_page.h"

namespace kvr {

class CDiscoveredDevice;
class CListCtrl;
class CQlnxDiscovery;

// Control ids of dialog 118.
inline constexpr int IDC_DEVICE_LIST = 112;
inline constexpr int IDC_DISCOVERY_INSTRUCTION = 1028;
inline constexpr int IDC_DISCOVERY_REFRESH = 1039;
// Under the list when nothing answered: why, as far as the network
// diagnosis sees it (its whole text in the tooltip and the accessible
// description).
inline constexpr int IDC_DISCOVERY_DIAGNOSIS = 1100;
// Beside it: "Details..." opens the whole diagnosis, with its commands, in
// a window of its own (CDiagnosisDlg).
inline constexpr int IDC_DISCOVERY_DETAILS = 1101;

// Columns of the device list.
enum DiscoveryColumn : int {
    DISCOVERY_COL_IP = 0,
    DISCOVERY_COL_MAC = 1,
    DISCOVERY_COL_HOST = 2,
    DISCOVERY_COL_PRODUCT = 3,
};

// Row icons (image index in the list's image list).
enum DiscoveryIcon : int {
    DISCOVERY_ICON_CONFIGURED = 0,    // icon 141
    DISCOVERY_ICON_UNCONFIGURED = 1,  // icon 142: no address, misconfigured, "<Device not listed>"
    DISCOVERY_ICON_SEARCHING = 2,     // icon 144
    DISCOVERY_ICON_NONE_FOUND = 3,    // icon 143
    DISCOVERY_ICON_CONFLICT = 4,      // the style's warning sign: more than one host answers for the MAC
};

// Help topic of the "<Device not listed>" row.
inline constexpr int HELP_DEVICE_NOT_LISTED = 200;

// The number of the FinishedDiscovery message (registered once per process).
unsigned FinishedDiscoveryMessage();

// Order of two listed devices for a sort column and direction: negative when
// a goes first, positive when b goes first, 0 when they are equal. Devices
// without an address or reporting a misconfiguration go before all others
// in both directions; among themselves, and among the others, the column
// decides: addresses and MAC addresses by value, host and product names
// byte by byte.
int CompareDiscoveredDevices(const CDiscoveredDevice& a, const CDiscoveredDevice& b, int nColumn, bool bDescending);

// True when the device is shown with "<unconfigured>" or "<misconfigured>"
// (red, icon 142) instead of its address.
bool IsFlaggedDevice(const CDiscoveredDevice& device);
// Red as well, with the warning icon, and in its place by the sort: a
// device more than one host answered for. Its first column names the other addresses: `strFirst` is what the
// column would show otherwise.
std::string ConflictRowText(const CDiscoveredDevice& device, const std::string& strFirst);

class CDiscoveryPage : public CWizardPage {
    Q_OBJECT
public:
    CDiscoveryPage();
    ~CDiscoveryPage() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;

    // Peer mode: the page selects the second device of a serial bridge.
    bool IsPeerMode() const;

    // --- State, for tests and benchmarks ----------------------------------
    bool IsSearchDone() const { return m_bSearchDone; }
    int GetSortColumn() const { return m_nSortColumn; }
    bool IsSortDescending() const { return m_bSortDescending; }
    const CDiscoveredDevice* GetSelectedRecord() const { return m_pSelected; }
    const CDeviceMap* GetSnapshot() const { return m_pDevices.get(); }
    CQlnxDiscovery* GetEngine() const { return m_pEngine.get(); }
    // Probes of the network diagnosis (tests give fake ones); set before
    // the page is shown.
    void SetDiagnosisProbes(DiagnosisProbes probes) { m_diagnosisProbes = std::move(probes); }
    // The whole diagnosis shown behind "Details..." (empty unless the page
    // is in its no-devices state with a diagnosis).
    const std::string& GetDiagnosisText() const { return m_strDiagnosisText; }
    CListCtrl* GetList() const;
    // Texts of a row's cells; the record a row holds (null for special rows).
    std::string GetRowText(int nRow, int nColumn) const;
    const CDiscoveredDevice* GetRowRecord(int nRow) const;
    int GetRowCount() const;
    int GetSelectedRow() const;

    // Handlers (public so that tests and benchmarks can call them the way
    // the controls do).
    void OnColumnClick(int nColumn);
    void OnDoubleClick(int nRow);
    void OnRightClick(int nRow);
    void OnListFocus();
    // "Details...": the whole diagnosis in a dialog of its own.
    void OnDiagnosisDetails();

private slots:
    void OnStartedOver();

private:
    void ShowSearching();
    void StartSearch();
    void OnFinishedDiscovery();
    void FillList();
    void SortRows();
    void ShowSortIndicator();
    void SetSingleRow(int nStringId, int nIcon);
    void ShowDiagnosis(const NetworkDiagnosis* pDiagnosis);
    void AppendRow(const std::vector<std::string>& texts, int nIcon, const CDiscoveredDevice* pRecord);
    void SelectRow(int nRow);
    void SetupList();
    const CDiscoveredDevice* LookUpRowRecord(int nRow) const;
    void DetachDevice();
    CDeviceList* DeviceList() const;

    const CDiscoveredDevice* m_pSelected = nullptr;  // record of the row chosen with Next or right click
    std::unique_ptr<CDeviceMap> m_pDevices;          // snapshot of the latest results
    CImageList m_images;                             // row icons
    int m_nPageKind = 0;                             // page type of the following page built last
    int m_nSortColumn = DISCOVERY_COL_IP;
    bool m_bSortDescending = false;
    bool m_bSearchDone = false;
    int m_nRememberedRow = -1;  // selection index kept through a Refresh
    std::optional<CMacAddress> m_rememberedMac;  // the device selected before a Refresh
    std::unique_ptr<CQlnxDiscovery> m_pEngine;
    DiagnosisProbes m_diagnosisProbes;
    std::string m_strDiagnosisText;  // behind "Details..."
    // Configurations this page took out of the device list: the pages it
    // caches may still point at them, so they live as long as the page.
    std::vector<std::unique_ptr<CDeviceData>> m_detached;
};

}  // namespace kvr
