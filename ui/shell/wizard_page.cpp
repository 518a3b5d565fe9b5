#include "ui/shell/wizard_page.h"

#include <fmt/format.h>

#include <QLabel>
#include <QPainter>

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "ui/framework/dialog.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr {

namespace {

// The window of a page; the page's controls are its children. Messages
// sent or posted to the window (controls send theirs to their parent) go on
// to the page, with the page's result.
class CPageWindow : public QWidget {
public:
    CPageWindow(QWidget* pParent, CWizardPage* pPage) : QWidget(pParent), m_pPage(pPage) { setAutoFillBackground(true); }

protected:
    bool event(QEvent* pEvent) override {
        if (CWindowMessage::From(pEvent) != nullptr) {
            if (m_pPage) QCoreApplication::sendEvent(m_pPage, pEvent);
            return true;
        }
        return QWidget::event(pEvent);
    }

private:
    QPointer<CWizardPage> m_pPage;
};

constexpr int kStepCount = 5;

}  // namespace

CWizardPage::CWizardPage() { CommonConstruct(); }

CWizardPage::CWizardPage(int nTemplateId) : m_nTemplateId(nTemplateId) { CommonConstruct(); }

void CWizardPage::CommonConstruct() {
    m_strPageTitle = std::string(Str<10>());
    m_nStep = 1;
    m_bFirstInit = true;
}

CWizardPage::~CWizardPage() {
    // Derived pages have joined their workers; nothing more comes in.
    m_handOff.Close();
    // Successors first (they may still be in the sheet's path), then this
    // page's own window.
    m_pNextPage.reset();
    if (m_pSheet && m_sheetGuard) m_pSheet->OnPageDeleted(this);
    for (auto& bullet : m_bullets) bullet.UnsubclassWindow();
    m_logo.UnsubclassWindow();
    delete m_pWnd.data();
}

bool CWizardPage::CreatePageWindow(CWizardSheet* pSheet, QWidget* pParent) {
    if (HasWindow()) return true;
    m_pSheet = pSheet;
    m_sheetGuard = pSheet;
    const CDialogTemplate* tmpl = FindDialogTemplate(m_nTemplateId);
    if (tmpl == nullptr) {
        qWarning("page template %d is missing", m_nTemplateId);
        return false;
    }
    auto* wnd = new CPageWindow(pParent, this);
    m_pWnd = wnd;
    m_fontPage = DialogFont(tmpl->strFont, tmpl->nPointSize);
    wnd->setFont(m_fontPage);
    const CDialogUnits units(m_fontPage);
    wnd->setFixedSize(units.ToPixelsX(tmpl->cx), units.ToPixelsY(tmpl->cy));
    wnd->setObjectName(QStringLiteral("page_%1").arg(m_nTemplateId));
    CreateTemplateControls(wnd, *tmpl, m_fontPage, [this](int id) { OnCommand(id); });
    OnInitDialog();
    return true;
}

void CWizardPage::DestroyPageWindow() {
    for (auto& bullet : m_bullets) bullet.UnsubclassWindow();
    m_logo.UnsubclassWindow();
    if (QWidget* wnd = m_pWnd.data()) {
        // A control of the page may be the one whose click moved the
        // wizard: the window goes away once that click has been handled.
        wnd->hide();
        wnd->setObjectName(QString());
        wnd->deleteLater();
    }
    m_pWnd = nullptr;
}

bool CWizardPage::UpdateData(bool bSaveAndValidate) {
    if (!HasWindow()) return false;
    DoDataExchange(bSaveAndValidate);
    return true;
}

void CWizardPage::DoDataExchange(bool) {
    // Binding: the step bullets and the logo draw their pictures themselves.
    for (int i = 0; i < kStepCount; ++i) {
        if (m_bullets[size_t(i)].GetWidget() != GetDlgItem(IDC_STEP_BULLET_1 + i))
            m_bullets[size_t(i)].SubclassDlgItem(IDC_STEP_BULLET_1 + i, m_pWnd);
    }
    if (m_logo.GetWidget() != GetDlgItem(IDC_PAGE_LOGO)) {
        m_logo.SetCenterImage(true);
        m_logo.SubclassDlgItem(IDC_PAGE_LOGO, m_pWnd);
    }
}

bool CWizardPage::OnInitDialog() {
    UpdateData(false);
    if (!m_bFirstInit) return true;
    m_bFirstInit = false;

    // Header font: the title's font in bold. Step font: a slightly larger
    // bold sans-serif.
    m_fontHeader = GetDlgItem(IDC_PAGE_TITLE) ? GetDlgItem(IDC_PAGE_TITLE)->font() : m_fontPage;
    m_fontHeader.setBold(true);
    m_fontStep = m_fontPage;
    m_fontStep.setPointSizeF(m_fontPage.pointSizeF() * 14.0 / 13.0);
    m_fontStep.setBold(true);

    if (m_dibLogo.LoadBitmap(129)) m_dibLogo.SetTransparentColorFromPixel(0, 0);
    m_logo.SetDib(&m_dibLogo);
    if (m_dibToDo.LoadBitmap(137)) m_dibToDo.SetTransparentColorFromPixel(0, 0);
    for (auto& bullet : m_bullets) bullet.SetDib(&m_dibToDo);
    if (m_dibCurrent.LoadBitmap(138)) m_dibCurrent.SetTransparentColorFromPixel(0, 0);
    if (m_dibDone.LoadBitmap(168)) m_dibDone.SetTransparentColorFromPixel(0, 0);
    return true;
}

bool CWizardPage::OnSetActive() {
    if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    if (QWidget* title = GetDlgItem(IDC_PAGE_TITLE)) title->setFont(m_fontHeader);
    for (int i = 0; i < kStepCount; ++i) {
        QWidget* label = GetDlgItem(IDC_STEP_LABEL_1 + i);
        if (label == nullptr) continue;
        label->setFont(m_fontStep);
        SetWindowText(label, LoadString(5070 + i));
    }
    UpdateStepBullets();
    return true;
}

void CWizardPage::SetStep(int nStep) {
    m_nStep = nStep;
    UpdateStepBullets();
}

void CWizardPage::UpdateStepBullets() {
    if (!HasWindow()) return;
    // The logo keeps its picture across windows of the page.
    if (m_logo.IsAttached() && m_logo.GetDib().IsNull()) m_logo.SetDib(&m_dibLogo);
    for (int k = 1; k <= kStepCount; ++k) {
        CDibStatic& bullet = m_bullets[size_t(k - 1)];
        bullet.SetDib(k < m_nStep ? &m_dibDone : k == m_nStep ? &m_dibCurrent : &m_dibToDo);
        if (QWidget* w = bullet.GetWidget()) w->repaint();
    }
    ApplyFrameColors();
    m_pWnd->update();
}

void CWizardPage::ApplyFrameColors() {
    // Header band and its texts in the desktop's window colours (the
    // colours of a text field: white with black text by default, dark with
    // light text in a dark theme), by role, so they follow a change of
    // theme; step labels on the panel picture: done steps light grey, the
    // current and coming white.
    if (QWidget* band = GetDlgItem(IDC_PAGE_HEADER_BAND)) {
        band->setBackgroundRole(QPalette::Base);
        band->setAutoFillBackground(true);
    }
    for (int id : {IDC_PAGE_TITLE, IDC_PAGE_SUBTITLE})
        if (QWidget* label = GetDlgItem(id)) label->setForegroundRole(QPalette::Text);
    for (int k = 1; k <= kStepCount; ++k) {
        if (QWidget* label = GetDlgItem(IDC_STEP_LABEL_1 + k - 1)) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, QColor::fromRgb(m_nStep <= k ? kStepColorCurrent : kStepColorDone));
            label->setPalette(p);
        }
    }
}

LRESULT CWizardPage::OnWizardBack() {
    if (m_pSheet) m_pSheet->GoBack();
    return -1;
}

LRESULT CWizardPage::OnWizardNext() {
    if (m_pSheet) m_pSheet->Advance();
    if (m_pNextPage) m_pNextPage->ApplyScenario(m_pDevice, m_nScenario);
    return -1;
}

LRESULT CWizardPage::OnWizardStart(WPARAM, LPARAM) {
    if (m_pSheet) m_pSheet->StartOver();
    return -1;
}

LRESULT CWizardPage::WizardBackTo(const QMetaObject* pClass) {
    if (m_pSheet) m_pSheet->GoBackTo(pClass);
    return -1;
}

LRESULT CWizardPage::WizardNextTo(std::unique_ptr<CWizardPage>& pPage, CDeviceData* pDevice) {
    if (m_pSheet) m_pSheet->PushAndAdvance(pPage, pDevice);
    return -1;
}

LRESULT CWizardPage::WizardNextTo(std::unique_ptr<CWizardPage>& pPage) {
    if (m_pSheet) m_pSheet->PushAndAdvance(pPage);
    return -1;
}

LRESULT CWizardPage::WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (nMessage == WM_WIZARD_START) return OnWizardStart(wParam, lParam);
    if (nMessage == WM_WIZARD_SKIP) return OnWizardSkip();
    if (const CNotify* notify = NotifyOf(nMessage, lParam)) return OnNotify(*notify);
    return 0;
}

bool CWizardPage::event(QEvent* pEvent) {
    if (const CWindowMessage* msg = CWindowMessage::From(pEvent)) {
        SetMessageResult(pEvent, WindowProc(msg->Message(), msg->WParam(), msg->LParam()));
        return true;
    }
    return QObject::event(pEvent);
}

void CWizardPage::ApplyScenario(CDeviceData* pDevice, int nScenario) {
    if (pDevice != nullptr) {
        const size_t count = std::min(pDevice->m_ports.size(), size_t(std::max(0, pDevice->m_nPortCount)));
        for (size_t i = 0; i < count; ++i)
            if (pDevice->m_ports[i].m_nState == PORT_STATE_SELECTED) pDevice->m_ports[i].m_nScenario = nScenario;
    }
    m_nScenario = nScenario;
}

std::unique_ptr<CWizardPage> CWizardPage::CreatePage(int nType) {
    if (m_pSheet == nullptr) return nullptr;
    auto page = m_pSheet->CreatePage(nType, m_pDevice);
    if (page) page->m_nScenario = m_nScenario;
    return page;
}

std::unique_ptr<CWizardPage> CWizardPage::CreatePage(int nType, int nScenario) {
    if (m_pSheet == nullptr) return nullptr;
    auto page = m_pSheet->CreatePage(nType, m_pDevice);
    if (page) page->m_nScenario = nScenario;
    return page;
}

std::unique_ptr<CWizardPage> CWizardPage::CreatePage(int nType, CDeviceData* pDevice) {
    if (m_pSheet == nullptr) return nullptr;
    auto page = m_pSheet->CreatePage(nType, pDevice);
    if (page) page->m_nScenario = m_nScenario;
    return page;
}

void CWizardPage::ShowBackNext() {
    if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

void CWizardPage::ShowBackOnly() {
    if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK);
}

namespace {
// Fills the one "%s" of a control's text; a text that is no usable format
// (no placeholder left, a stray "%") stays as it is.
void FormatControl(QWidget* pControl, const std::string& argument) {
    if (pControl == nullptr) return;
    const std::string text = GetWindowText(pControl);
    if (text.find("%s") == std::string::npos) return;
    try {
        SetWindowText(pControl, FormatText(text, argument));
    } catch (const fmt::format_error&) {
    }
}
}  // namespace

void CWizardPage::FormatItemWithProductName(int nId) {
    if (m_pDevice == nullptr) return;
    FormatControl(GetDlgItem(nId), m_pDevice->m_strProductName);
}

void CWizardPage::FormatItemWithDeviceWord(int nId) { FormatControl(GetDlgItem(nId), std::string(Str<12>())); }

void CWizardPage::ShowWarning(int nStringId) { ShowWarning(LoadString(nStringId)); }

void CWizardPage::ShowWarning(int nFormatId, const std::string& argument) {
    ShowWarning(FormatString(nFormatId, argument));
}

void CWizardPage::ShowWarning(const std::string& text) {
    MessageBox(m_pSheet ? static_cast<QWidget*>(m_pSheet) : m_pWnd.data(),
               {text, std::string(Str<10>()), MessageIcon::Warning, MB_OK});
}

}  // namespace kvr
