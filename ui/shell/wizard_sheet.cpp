/*
 * Runs the wizard as a path of raw page pointers (m_path) with m_nCurrent as the position in it,
 * while m_sheetPages holds the pages that are in the sheet and should have a window. Button clicks
 * pass through OnButton to the active page's hook; when a Next or Back hook returns 0, the sheet
 * makes the default move itself. Moves edit the path and end in SetActivePage, which creates a
 * window if needed, swaps the visible page and calls OnSetActive. The sheet owns only the welcome
 * page; whoever pushes a later page must keep it alive while it is on the path.
 */
#include "ui/shell/wizard_sheet.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "core/common/string_table.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/image_resources.h"
#include "ui/shell/help_viewer.h"
#include "ui/system/os_version.h"

namespace kvr {

// The subtraction is unsigned, so a value below HID_BASE_RESOURCE matches no case and gives 0,
// meaning no help. The page refines only some topics and may be null: template 118 arrives as
// 0x20076 and gives 1000 in the serial bridge scenario, otherwise 200.
int MapPageHelpTopic(uint32_t dwData, const CWizardPage* pPage) {
    switch (int(dwData - HID_BASE_RESOURCE)) {
        case 116: return 100;
        case 118: return pPage && pPage->GetScenario() == SCENARIO_SERIAL_BRIDGE ? 1000 : 200;
        case 120: return 300;
        case 158: return 158;
        case 121: return 400;
        case 117: return 500;
        case 129: return 600;
        case 130: return 700;
        case 152: return 800;
        case 153: return 900;
        case 128: return 1100;
        case 122:
            // A failed save wins over the scenario, so this test must stay first.
            if (pPage && pPage->IsHelpForFailedSave()) return 1600;
            if (pPage && pPage->GetScenario() == SCENARIO_COMSHADE) return ComshadeHelpTopic();
            return 0;
        default: return 0;
    }
}

// A null pDeviceList falls back to the sheet's own list, so m_pDeviceList can be dereferenced
// everywhere. The factory must be stored before the body runs, because the body ends by creating
// the welcome page with it.
CWizardSheet::CWizardSheet(int nCaptionId, QWidget* pParent, CDeviceList* pDeviceList, PageFactory factory)
    : QDialog(pParent),
      m_factory(std::move(factory)),
      m_pDeviceList(pDeviceList ? pDeviceList : &m_ownDeviceList) {
    setWindowTitle(QString::fromStdString(LoadString(nCaptionId)));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setObjectName(QStringLiteral("CWizardSheet"));

    auto* layout = new QVBoxLayout(this);
    // A wizard sheet has one size: that of its pages and the button row.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pPageArea = new QWidget(this);
    m_pPageArea->setObjectName(QStringLiteral("pageArea"));
    layout->addWidget(m_pPageArea);
    auto* line = new QFrame(this);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    layout->addWidget(line);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(11, 10, 11, 10);
    row->setSpacing(0);
    auto makeButton = [this](const char* text, int id) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(QStringLiteral("button_%1").arg(id));
        // Buttons in a QDialog are auto-default unless told otherwise and would take over Enter
        // when focused. Switching that off leaves the choice to ApplyStandardButtons.
        button->setAutoDefault(false);
        button->setMinimumWidth(88);
        connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
        return button;
    };
    // From left to right: Start, Back, Next (or Finish), Skip, then Cancel
    // and Help.
    m_btnStart = makeButton("<< St&art ", IDC_WIZARD_START);
    m_btnBack = makeButton("< &Back", ID_WIZBACK);
    m_btnNext = makeButton("&Next >", ID_WIZNEXT);
    m_btnFinish = makeButton("Finish", ID_WIZFINISH);
    m_btnSkip = makeButton(" &Skip >>", IDC_WIZARD_SKIP);
    m_btnCancel = makeButton("Cancel", IDC_SHEET_CANCEL);
    m_btnHelp = makeButton("Help", IDC_SHEET_HELP);
    row->addStretch(1);
    row->addWidget(m_btnStart);
    row->addSpacing(2);
    row->addWidget(m_btnBack);
    row->addSpacing(2);
    row->addWidget(m_btnNext);
    // No spacing between Next and Finish: they share one place and only one of them is shown at a
    // time.
    row->addWidget(m_btnFinish);
    row->addSpacing(2);
    row->addWidget(m_btnSkip);
    row->addSpacing(10);
    row->addWidget(m_btnCancel);
    row->addSpacing(6);
    row->addWidget(m_btnHelp);
    layout->addLayout(row);
    m_btnStart->setEnabled(false);
    m_btnSkip->setEnabled(false);
    m_btnFinish->hide();

    // The window menu of this desktop may not be ours to extend: the About
    // entry lives in the sheet's context menu, also opened with Alt+Space.
    m_pSystemMenu = new QMenu(this);
    const std::string about = LoadString(5130);
    if (!about.empty()) {
        m_pSystemMenu->addSeparator();
        QAction* action = m_pSystemMenu->addAction(QString::fromStdString(about));
        connect(action, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    }
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!m_pSystemMenu->isEmpty()) m_pSystemMenu->popup(mapToGlobal(QPoint(0, 0)));
    });
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, [this] { OnButton(IDC_SHEET_HELP); });

    // The welcome page.
    m_pFirstPage = CreatePage(PAGE_WELCOME, nullptr);
    // If the factory is empty or yields no page, AppendPage refuses the null, the path stays empty
    // and DoModal returns 0 without showing anything.
    AppendPage(m_pFirstPage.get());
}

CWizardSheet::~CWizardSheet() {
    // Set first, so that OnPageDeleted returns at once while the chain of pages is torn down and
    // leaves the lists alone.
    m_bDestroying = true;
    for (CWizardPage* page : m_sheetPages) page->DestroyPageWindow();
    m_sheetPages.clear();
    m_path.clear();
    m_pActivePage = nullptr;
    // The first page owns its successor, which owns its own, and so on.
    m_pFirstPage.reset();
}

int CWizardSheet::DoModal() {
    if (m_path.empty()) return 0;
    ShowFirstPage();
    return exec();
}

void CWizardSheet::ShowFirstPage() {
    // Only the state before the first page (-1) advances, so calling this again, or before
    // DoModal, does not skip a page.
    if (m_nCurrent == -1) Advance();
}

std::unique_ptr<CWizardPage> CWizardSheet::CreatePage(int nType, CDeviceData* pDevice) {
    return m_factory ? m_factory(nType, pDevice) : nullptr;
}

// Refuses null and duplicates, so a page stands on the path at most once. The path takes no
// ownership.
bool CWizardSheet::AppendPage(CWizardPage* pPage) {
    if (pPage == nullptr || IsInPath(pPage)) return false;
    m_path.push_back(pPage);
    return true;
}

bool CWizardSheet::IsInPath(const CWizardPage* pPage) const {
    return std::find(m_path.begin(), m_path.end(), pPage) != m_path.end();
}

bool CWizardSheet::HasPage(const CWizardPage* pPage) const {
    return std::find(m_sheetPages.begin(), m_sheetPages.end(), pPage) != m_sheetPages.end();
}

// Does nothing on the last page, nor on an empty path, where -1 equals size - 1. Otherwise it
// moves to the entry after the current one.
void CWizardSheet::Advance() {
    if (m_nCurrent == int(m_path.size()) - 1) return;
    CWizardPage* next = m_path[size_t(m_nCurrent + 1)];
    if (m_nCurrent == -1 || !HasPage(next)) AddToSheet(next);
    ++m_nCurrent;
    SetActivePage(next);
}

// The reference is only read: the caller's pointer keeps owning the page. A page already on the
// path is not added again. Advance goes to the entry after the current one, so the pushed page
// comes up only if the current page was the last on the path.
void CWizardSheet::PushAndAdvance(std::unique_ptr<CWizardPage>& pPage) {
    if (!pPage) return;
    AppendPage(pPage.get());
    Advance();
}

void CWizardSheet::PushAndAdvance(std::unique_ptr<CWizardPage>& pPage, CDeviceData* pDevice) {
    if (!pPage) return;
    AppendPage(pPage.get());
    // The device must be set before Advance, which creates the page's window and activates it.
    pPage->SetDevice(pDevice);
    Advance();
}

void CWizardSheet::GoBack() {
    if (m_nCurrent <= 0) return;
    if (HasPage(m_path[size_t(m_nCurrent)])) {
        // Leaving backwards drops the page from the path and destroys its window, but not the page
        // object. With three pages and m_nCurrent at 2, the path shrinks to two and the index
        // becomes 1.
        RemovePathPage(m_path[size_t(m_nCurrent)]);
        --m_nCurrent;
    }
    SetActivePage(m_path[size_t(m_nCurrent)]);
}

// Searches backwards from the current page, which itself counts as a match, and stops before index
// 0, so the welcome page is never a target. Without a match nothing is removed and the current
// page is activated again.
void CWizardSheet::GoBackTo(const QMetaObject* pClass) {
    if (m_nCurrent <= 0 || pClass == nullptr) return;
    int found = -1;
    for (int i = m_nCurrent; i >= 1; --i) {
        if (m_path[size_t(i)]->metaObject()->inherits(pClass)) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        while (m_nCurrent > found) {
            RemovePathPage(m_path[size_t(m_nCurrent)]);
            --m_nCurrent;
        }
    }
    SetActivePage(m_path[size_t(m_nCurrent)]);
}

// Leaves m_nCurrent alone: a caller that removes the current page or one before it must correct
// the index itself.
bool CWizardSheet::RemovePathPage(CWizardPage* pPage) {
    auto it = std::find(m_path.begin(), m_path.end(), pPage);
    if (it == m_path.end()) return false;
    m_path.erase(it);
    if (HasPage(pPage)) RemoveFromSheet(pPage);
    return true;
}

// Needs at least the welcome page on the path. The other pages leave the sheet before the device
// list is cleared, and startedOver follows last, when the configurations are already gone.
void CWizardSheet::StartOver() {
    while (m_path.size() > 1) RemovePathPage(m_path.back());
    m_nCurrent = 0;
    SetActivePage(m_path.front());
    // The pages removed above stay cached by their predecessors; their
    // device pointers are renewed before use.
    m_pDeviceList->clear();
    emit startedOver();
}

void CWizardSheet::OnPageDeleted(CWizardPage* pPage) {
    if (m_bDestroying) return;
    auto it = std::find(m_path.begin(), m_path.end(), pPage);
    if (it != m_path.end()) {
        const int index = int(it - m_path.begin());
        m_path.erase(it);
        // Keeps the index on the same page when an earlier one vanishes: with m_nCurrent at 2,
        // deleting entry 1 shifts the current page to 1. If the current page itself is deleted,
        // the index falls back to its predecessor.
        if (index <= m_nCurrent) --m_nCurrent;
    }
    m_sheetPages.erase(std::remove(m_sheetPages.begin(), m_sheetPages.end(), pPage), m_sheetPages.end());
    if (m_pActivePage == pPage) m_pActivePage = nullptr;
}

void CWizardSheet::AddToSheet(CWizardPage* pPage) {
    if (HasPage(pPage)) return;
    // Registered before the window is created, so HasPage is already true for code that runs
    // during creation.
    m_sheetPages.push_back(pPage);
    pPage->CreatePageWindow(this, m_pPageArea);
    if (QWidget* wnd = pPage->GetSafeHwnd()) {
        wnd->hide();
        // setFixedSize also sets the minimum size, so the comparison tells whether the area
        // already has this page's size.
        if (m_pPageArea->minimumSize() != wnd->size()) m_pPageArea->setFixedSize(wnd->size());
    }
}

void CWizardSheet::RemoveFromSheet(CWizardPage* pPage) {
    m_sheetPages.erase(std::remove(m_sheetPages.begin(), m_sheetPages.end(), pPage), m_sheetPages.end());
    // Cleared so that SetActivePage does not call OnKillActive on, or hide, a page that has just
    // left the sheet.
    if (m_pActivePage == pPage) m_pActivePage = nullptr;
    pPage->DestroyPageWindow();
}

void CWizardSheet::SetActivePage(CWizardPage* pPage) {
    if (pPage == nullptr) return;
    if (!HasPage(pPage)) AddToSheet(pPage);
    if (m_pActivePage && m_pActivePage != pPage) {
        m_pActivePage->OnKillActive();
        if (QWidget* old = m_pActivePage->GetSafeHwnd()) old->hide();
    }
    m_pActivePage = pPage;
    if (QWidget* wnd = pPage->GetSafeHwnd()) {
        wnd->move(0, 0);
        wnd->show();
    }
    // Comes last, so the hook finds its page active and its window shown. It also runs when the
    // page was active before.
    pPage->OnSetActive();
}

void CWizardSheet::SetWizardButtons(uint32_t dwFlags) {
    // The standard buttons follow once the current event is handled; Start
    // and Skip change at once.
    const uint32_t standard = dwFlags & ~WIZB_MARKER;
    QMetaObject::invokeMethod(this, [this, standard] { ApplyStandardButtons(standard); }, Qt::QueuedConnection);
    // WIZB_START and WIZB_SKIP include the marker bit, so the whole value is compared; a plain
    // non-zero test would take the marker alone for both. Passing WIZB_START with PSWIZB_NEXT
    // (0x10000102) enables Start and disables Skip.
    const bool bStart = (dwFlags & WIZB_START) == WIZB_START;
    const bool bSkip = (dwFlags & WIZB_SKIP) == WIZB_SKIP;
    m_btnStart->setEnabled(bStart);
    if (bStart) m_btnStart->show();
    m_btnSkip->setEnabled(bSkip);
    if (bSkip) m_btnSkip->show();
}

void CWizardSheet::ApplyStandardButtons(uint32_t dwFlags) {
    m_btnBack->setEnabled(dwFlags & PSWIZB_BACK);
    // Either finish flag puts Finish in the place of Next. PSWIZB_BACK with PSWIZB_DISABLEDFINISH
    // (0x9) enables Back and shows Finish greyed out, with no default button.
    const bool bFinish = dwFlags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    m_btnNext->setVisible(!bFinish);
    m_btnFinish->setVisible(bFinish);
    m_btnNext->setEnabled(dwFlags & PSWIZB_NEXT);
    m_btnFinish->setEnabled(dwFlags & PSWIZB_FINISH);
    QPushButton* def = bFinish ? m_btnFinish : m_btnNext;
    m_btnNext->setDefault(false);
    m_btnFinish->setDefault(false);
    if (def->isEnabled()) def->setDefault(true);
}

QPushButton* CWizardSheet::GetButton(int nId) const {
    switch (nId) {
        case IDC_WIZARD_START: return m_btnStart;
        case ID_WIZBACK: return m_btnBack;
        case ID_WIZNEXT: return m_btnNext;
        case ID_WIZFINISH: return m_btnFinish;
        case IDC_WIZARD_SKIP: return m_btnSkip;
        case IDC_SHEET_CANCEL: return m_btnCancel;
        case IDC_SHEET_HELP: return m_btnHelp;
        default: return nullptr;
    }
}

void CWizardSheet::OnButton(int nId) {
    CWizardPage* page = m_pActivePage;
    switch (nId) {
        case ID_WIZNEXT:
            if (page && page->OnWizardNext() == 0) Advance();
            break;
        case ID_WIZBACK:
            if (page && page->OnWizardBack() == 0) GoBack();
            break;
        case ID_WIZFINISH:
            // The qualified call is needed: this class's accept() clicks the visible Finish
            // button, which would lead straight back here.
            if (page == nullptr || page->OnWizardFinish()) QDialog::accept();
            break;
        case IDC_SHEET_CANCEL: reject(); break;
        case IDC_SHEET_HELP:
            if (page) WinHelp(HID_BASE_RESOURCE + uint32_t(page->TemplateId()), HELP_CONTEXT);
            break;
        case IDC_WIZARD_START:
            if (page) SendMessage(page, WM_WIZARD_START, 0, 0);
            break;
        case IDC_WIZARD_SKIP:
            while (int(m_path.size()) - 1 > m_nCurrent) RemovePathPage(m_path.back());
            // Reads the member again instead of `page`, because removing the pages ahead can clear
            // m_pActivePage.
            if (m_pActivePage) SendMessage(m_pActivePage, WM_WIZARD_SKIP, 0, 0);
            break;
        default: break;
    }
}

// The Cancel button, Escape and closing the window all arrive here, so the active page can refuse
// each of them through OnQueryCancel.
void CWizardSheet::reject() {
    if (m_pActivePage && !m_pActivePage->OnQueryCancel()) return;
    QDialog::reject();
}

void CWizardSheet::accept() {
    // Enter presses the default button (Next or Finish); the dialog itself
    // never ends on Enter.
    QPushButton* def = m_btnFinish->isVisible() ? m_btnFinish : m_btnNext;
    if (def->isEnabled()) def->click();
}

void CWizardSheet::contextMenuEvent(QContextMenuEvent* pEvent) {
    if (!m_pSystemMenu->isEmpty()) m_pSystemMenu->popup(pEvent->globalPos());
}

void CWizardSheet::OnSysCommand(unsigned nId) {
    // The mask ignores the low four bits, as is usual for Windows system commands: 0x0023 still
    // matches IDM_ABOUTBOX.
    if ((nId & 0xFFF0) == IDM_ABOUTBOX) ShowAbout();
}

void CWizardSheet::ShowAbout() {
    emit aboutBoxRequested();
    CAboutDlg about(this);
    about.DoModal();
}

void CWizardSheet::WinHelp(uint32_t dwData, unsigned nCmd) {
    if (nCmd == HELP_QUIT) {
        CloseHelp();
        return;
    }
    int topic = 0;
    // Values below 0x1000 are topic numbers already; larger ones are page requests and are mapped
    // with the active page. Topic 0 opens nothing.
    if (dwData < 0x1000) {
        topic = int(dwData);
    } else {
        topic = MapPageHelpTopic(dwData, m_pActivePage);
    }
    if (topic == 0) return;
    ShowHelpTopic(topic, this);
}

}  // namespace kvr
