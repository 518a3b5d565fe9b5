#pragma once
// Helpers for the page tests: a sheet that starts on the page under test,
// real clicks on the sheet's buttons, and answering the modal dialogs a page
// opens (they run their own event loop, so the answer comes from a timer).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "shell/wizard_sheet.h"

namespace kvrtest {

inline void Settle(int nRounds = 4) {
    for (int i = 0; i < nRounds; ++i) QCoreApplication::processEvents();
}

// A real mouse click on a button of the sheet (the standard buttons follow
// SetWizardButtons once the current event is handled: settle first).
inline void ClickSheetButton(kvr::CWizardSheet& sheet, int nId) {
    Settle();
    QPushButton* button = sheet.GetButton(nId);
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
}

inline bool SheetButtonEnabled(kvr::CWizardSheet& sheet, int nId) {
    Settle();
    QPushButton* button = sheet.GetButton(nId);
    return button && button->isVisible() && button->isEnabled();
}

// Makes the page the first page of a sheet (in place of the welcome page);
// every later page comes from `factory` (default: the wizard's own).
inline std::unique_ptr<kvr::CWizardSheet> SheetStartingWith(std::unique_ptr<kvr::CWizardPage> first,
                                                            kvr::CDeviceList* pDevices,
                                                            kvr::PageFactory factory = {}) {
    auto pending = std::make_shared<std::unique_ptr<kvr::CWizardPage>>(std::move(first));
    if (!factory) factory = &kvr::CreateWizardPage;
    auto sheet = std::make_unique<kvr::CWizardSheet>(
        10, nullptr, pDevices, [pending, factory](int nType, kvr::CDeviceData* pDevice) {
            if (*pending) return std::move(*pending);
            return factory(nType, pDevice);
        });
    sheet->ShowFirstPage();
    sheet->show();
    Settle();
    return sheet;
}

// Runs `answer` on the next modal dialog of class T that opens (checked
// every 20 ms, up to `nTimeoutMs`); the answer must close it.
template <class T>
class CModalAnswer {
public:
    explicit CModalAnswer(std::function<void(T*)> answer, int nTimeoutMs = 120000)
        : m_answer(std::move(answer)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, nTimeoutMs] {
            m_nWaitedMs += 20;
            if (m_nWaitedMs > nTimeoutMs) m_timer.stop();
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog == m_last) return;
            m_last = dialog;
            ++m_nAnswered;
            m_answer(dialog);
            if (m_bOnce) m_timer.stop();
        });
        m_timer.start();
    }
    // Keep answering every new dialog of the class (not only the first).
    void Repeat() { m_bOnce = false; }
    int Answered() const { return m_nAnswered; }

private:
    std::function<void(T*)> m_answer;
    QTimer m_timer;
    QPointer<T> m_last;
    int m_nWaitedMs = 0;
    int m_nAnswered = 0;
    bool m_bOnce = true;
};

}  // namespace kvrtest
