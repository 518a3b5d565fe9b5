#pragma once
// Helpers for the page tests: a sheet that starts on the page under test,
// real clicks on the sheet's buttons, and answering the modal dialogs a page
// opens (they run their own event loop, so the answer comes from a timer).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "programs/kvrwiz/page_factory.h"
#include "ui/shell/wizard_sheet.h"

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
    // Keyboard cases need the sheet to be the active window (offscreen too).
    sheet->activateWindow();
    (void)QTest::qWaitForWindowActive(sheet.get(), 2000);
    Settle();
    return sheet;
}

// The controls under `root` that a screen reader reaches without a name:
// visible edits, lists, buttons and drop-down lists whose accessible
// interface has no name (a drop-down list may be named by its label, which
// the interface gives as its Label relation). Each as "Class#id".
inline QStringList UnnamedControls(QWidget* root) {
    QStringList unnamed;
    if (root == nullptr) return {QStringLiteral("<no page>")};
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const bool bControl = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                              qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                              qobject_cast<QPlainTextEdit*>(w);
        if (!bControl) continue;
        // Parts of a composite control (the edit inside a drop-down list,
        // the list of its popup) are named by the control around them.
        if (qobject_cast<QComboBox*>(w->parentWidget())) continue;
        // A list's header: its sections are the table's column headers.
        if (qobject_cast<QAbstractItemView*>(w->parentWidget())) continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (iface == nullptr) {
            unnamed << QStringLiteral("%1 (no interface)").arg(w->metaObject()->className());
            continue;
        }
        if (!iface->text(QAccessible::Name).trimmed().isEmpty()) continue;
        if (qobject_cast<QComboBox*>(w) && !iface->relations(QAccessible::Label).isEmpty()) continue;
        unnamed << QStringLiteral("%1#%2").arg(w->metaObject()->className()).arg(w->property("kvr_id").toInt());
    }
    return unnamed;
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
            // A failed check returns from the answer early; close the dialog
            // anyway, or its event loop would hold the test until time-out.
            if (QTest::currentTestFailed() && dialog->isVisible()) dialog->done(0);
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

// The output speed of a terminal device (a simulated port's instrument
// end), 0 when it cannot be read.
inline speed_t SpeedOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    termios t{};
    const speed_t speed = ::tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
    ::close(fd);
    return speed;
}

}  // namespace kvrtest
