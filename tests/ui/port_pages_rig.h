#pragma once
// A wizard sheet for testing the serial port pages on their own: a start
// page leads to the page under test with a prepared device; page types
// that the test does not want real come as stub pages that record how they
// were made.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include "core/config/device_data.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/framework/dialog.h"
#include "ui/shell/wizard_sheet.h"

namespace kvr::test {

inline void Settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// A page that stands for a page type the test does not look into.
class CStubPage : public CWizardPage {
    Q_OBJECT
public:
    explicit CStubPage(int nType) : CWizardPage(116), m_nType(nType) {}
    int Type() const { return m_nType; }
    // The page's first Next leads to m_nNextType with the device.
    LRESULT OnWizardNext() override {
        if (m_nNextType == 0) return -1;
        if (!m_pNextPage) m_pNextPage = CreatePage(m_nNextType, m_nNextScenario);
        return WizardNextTo(m_pNextPage, m_pDevice);
    }
    bool OnSetActive() override {
        CWizardPage::OnSetActive();
        SetStep(3);
        return true;
    }
    int m_nType;
    int m_nNextType = 0;
    int m_nNextScenario = 0;
};

// Sheet + device list; the start page moves to `nFirstType` with the
// device on Start().
class CPortPagesRig {
public:
    // realTypes: page types the wizard's own factory makes; every other
    // type becomes a CStubPage.
    CPortPagesRig(int nPorts, std::set<int> realTypes) : m_realTypes(std::move(realTypes)) {
        m_devices.push_back(std::make_unique<CDeviceData>(nPorts));
        Device().m_strProductName = "KVR-" + std::to_string(nPorts) + "S";
        m_sheet = std::make_unique<CWizardSheet>(10, nullptr, &m_devices, [this](int nType, CDeviceData* pDevice) {
            return Make(nType, pDevice);
        });
    }
    ~CPortPagesRig() {
        m_sheet.reset();
        Settle();
    }

    CDeviceData& Device() { return *m_devices.front(); }
    CDeviceList& Devices() { return m_devices; }
    CWizardSheet& Sheet() { return *m_sheet; }

    // Shows the start page and moves on to a page of `nType` (scenario
    // nScenario) for the device.
    void Start(int nType, int nScenario = 0) {
        auto* start = qobject_cast<CStubPage*>(m_sheet->GetPath().front());
        QVERIFY(start != nullptr);
        start->m_nNextType = nType;
        start->m_nNextScenario = nScenario;
        m_sheet->show();
        m_sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_sheet.get()));
        m_sheet->ShowFirstPage();
        Settle();
        ClickNext();
    }

    CWizardPage* Active() const { return m_sheet->GetActivePage(); }
    template <class T>
    T* ActiveAs() const {
        return qobject_cast<T*>(Active());
    }
    // Type of the active page when it is a stub, else 0.
    int ActiveStubType() const {
        auto* stub = qobject_cast<CStubPage*>(Active());
        return stub ? stub->Type() : 0;
    }

    QPushButton* Button(int nId) const { return m_sheet->GetButton(nId); }
    void Click(int nId) {
        QPushButton* button = Button(nId);
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    void ClickNext() { Click(ID_WIZNEXT); }
    void ClickBack() { Click(ID_WIZBACK); }
    bool NextEnabled() const { return Button(ID_WIZNEXT)->isEnabled(); }
    bool BackEnabled() const { return Button(ID_WIZBACK)->isEnabled(); }
    bool SkipEnabled() const { return Button(IDC_WIZARD_SKIP)->isEnabled(); }

    // Ports in state `state` as a set of port numbers.
    std::set<int> PortsIn(int nState) {
        std::set<int> ports;
        for (const auto& port : Device().m_ports)
            if (port.m_nState == nState) ports.insert(port.m_nPort);
        return ports;
    }
    void SetStates(std::initializer_list<int> states) {
        size_t i = 0;
        for (int s : states) Device().m_ports.at(i++).m_nState = s;
    }

private:
    std::unique_ptr<CWizardPage> Make(int nType, CDeviceData* pDevice) {
        if (nType == PAGE_WELCOME) {
            auto start = std::make_unique<CStubPage>(PAGE_WELCOME);
            start->SetDevice(&Device());
            return start;
        }
        if (m_realTypes.count(nType)) return CreateWizardPage(nType, pDevice);
        return std::make_unique<CStubPage>(nType);
    }

    std::set<int> m_realTypes;
    CDeviceList m_devices;
    std::unique_ptr<CWizardSheet> m_sheet;
};

}  // namespace kvr::test
