#pragma once
// The one window of the wizard: shows one page at a time and keeps the path
// of pages from the welcome page to the current one. Pages decide their
// successors at run time (through the page factory) and move the wizard
// with the navigation operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QDialog>
#include <QFont>

#include "core/config/device_data.h"
#include "ui/shell/wizard_page.h"

class QFrame;
class QMenu;
class QPushButton;

namespace kvr {

// Button flags of SetWizardButtons.
inline constexpr uint32_t PSWIZB_BACK = 0x1;
inline constexpr uint32_t PSWIZB_NEXT = 0x2;
inline constexpr uint32_t PSWIZB_FINISH = 0x4;
inline constexpr uint32_t PSWIZB_DISABLEDFINISH = 0x8;
inline constexpr uint32_t WIZB_MARKER = 0x10000000;
inline constexpr uint32_t WIZB_START = 0x10000100;
inline constexpr uint32_t WIZB_SKIP = 0x10000200;

// Button ids of the sheet.
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;
inline constexpr int IDC_SHEET_CANCEL = 2;
inline constexpr int IDC_SHEET_HELP = 9;
inline constexpr int IDC_WIZARD_START = 2000;
inline constexpr int IDC_WIZARD_SKIP = 2001;

// System command of the About entry.
inline constexpr unsigned IDM_ABOUTBOX = 0x0020;

// Help commands and the page help base.
inline constexpr unsigned HELP_CONTEXT = 0x1;
inline constexpr unsigned HELP_QUIT = 0x2;
inline constexpr uint32_t HID_BASE_RESOURCE = 0x20000;

using PageFactory = std::function<std::unique_ptr<CWizardPage>(int nType, CDeviceData* pDevice)>;

// Help topic for a page help request (HID_BASE_RESOURCE + template id) on
// `pPage`, or 0 for none.
int MapPageHelpTopic(uint32_t dwData, const CWizardPage* pPage);

class CWizardSheet : public QDialog {
    Q_OBJECT
public:
    // pDeviceList: the device configurations of the run (the application's);
    // null gives the sheet a list of its own. factory: the page classes by
    // page type (the wizard's is CreateWizardPage of programs/kvrwiz).
    CWizardSheet(int nCaptionId, QWidget* pParent, CDeviceList* pDeviceList, PageFactory factory);
    ~CWizardSheet() override;

    int DoModal();
    // Makes the first page current (as DoModal does before running).
    void ShowFirstPage();

    std::unique_ptr<CWizardPage> CreatePage(int nType, CDeviceData* pDevice);
    bool AppendPage(CWizardPage* pPage);
    void Advance();
    void PushAndAdvance(std::unique_ptr<CWizardPage>& pPage);
    void PushAndAdvance(std::unique_ptr<CWizardPage>& pPage, CDeviceData* pDevice);
    void GoBack();
    void GoBackTo(const QMetaObject* pClass);
    bool RemovePathPage(CWizardPage* pPage);
    bool IsInPath(const CWizardPage* pPage) const;
    void StartOver();
    void SetWizardButtons(uint32_t dwFlags);
    void WinHelp(uint32_t dwData, unsigned nCmd = HELP_CONTEXT);
    void OnSysCommand(unsigned nId);

    // State, for pages and tests.
    const std::vector<CWizardPage*>& GetPath() const { return m_path; }
    int GetCurrentIndex() const { return m_nCurrent; }
    CWizardPage* GetActivePage() const { return m_pActivePage; }
    // True while the page is in the sheet (its window exists).
    bool HasPage(const CWizardPage* pPage) const;
    QPushButton* GetButton(int nId) const;
    CDeviceList& GetDeviceList() { return *m_pDeviceList; }
    bool IsDebug() const { return m_bDebug; }
    void SetDebug(bool bDebug) { m_bDebug = bDebug; }
    QWidget* GetPageArea() const { return m_pPageArea; }
    QMenu* GetSystemMenu() const { return m_pSystemMenu; }

    // Called by a page that is being deleted.
    void OnPageDeleted(CWizardPage* pPage);

signals:
    // The About box is about to open (tests watch it).
    void aboutBoxRequested();
    // StartOver has deleted every device configuration of the run; pages
    // that keep a configuration across runs forget it.
    void startedOver();

protected:
    void reject() override;
    void accept() override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void OnButton(int nId);
    void AddToSheet(CWizardPage* pPage);
    void RemoveFromSheet(CWizardPage* pPage);
    void SetActivePage(CWizardPage* pPage);
    void ApplyStandardButtons(uint32_t dwFlags);
    void ShowAbout();

    std::vector<CWizardPage*> m_path;
    int m_nCurrent = -1;
    std::unique_ptr<CWizardPage> m_pFirstPage;
    std::vector<CWizardPage*> m_sheetPages;
    CWizardPage* m_pActivePage = nullptr;
    PageFactory m_factory;
    CDeviceList m_ownDeviceList;
    CDeviceList* m_pDeviceList;
    bool m_bDebug = false;
    bool m_bDestroying = false;
    QFont m_font;

    QWidget* m_pPageArea = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnFinish = nullptr;
    QPushButton* m_btnSkip = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnHelp = nullptr;
    QMenu* m_pSystemMenu = nullptr;
};

}  // namespace kvr
