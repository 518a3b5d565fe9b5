#pragma once
// Drives the real wizard the way a user does, with real mouse and key
// events: the whole-path tests, the path benchmark and the demo's scripted
// run share it. Header only; needs Qt Test (for the events) and a running
// QApplication.
#include <chrono>
#include <functional>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "ui/shell/wizard_sheet.h"

namespace kvrdrive {

// Runs the event loop until `done` or the time is up; true when done.
inline bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > nTimeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

inline void Settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

inline int ActiveTemplate(const kvr::CWizardSheet& sheet) {
    const kvr::CWizardPage* page = sheet.GetActivePage();
    return page ? page->TemplateId() : 0;
}

// Clicks a button of the sheet once it is shown and enabled.
inline bool ClickButton(kvr::CWizardSheet& sheet, int nId, int nTimeoutMs = 10000) {
    QPushButton* button = sheet.GetButton(nId);
    if (!WaitUntil([button] { return button->isVisible() && button->isEnabled(); }, nTimeoutMs)) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
    return true;
}

// Next, then wait for the page of template `nTemplate`.
inline bool NextTo(kvr::CWizardSheet& sheet, int nTemplate, int nTimeoutMs = 10000) {
    if (!ClickButton(sheet, kvr::ID_WIZNEXT, nTimeoutMs)) return false;
    return WaitUntil([&] { return ActiveTemplate(sheet) == nTemplate; }, nTimeoutMs);
}

// On the discovery page: waits until a row shows `mac` and clicks it.
inline bool ChooseDeviceRow(kvr::CWizardSheet& sheet, const std::string& mac, int nTimeoutMs) {
    QTreeWidgetItem* found = nullptr;
    QTreeWidget* list = nullptr;
    const QString wanted = QString::fromStdString(mac);
    const bool bListed = WaitUntil(
        [&] {
            kvr::CWizardPage* page = sheet.GetActivePage();
            if (page == nullptr || page->GetSafeHwnd() == nullptr) return false;
            list = page->GetSafeHwnd()->findChild<QTreeWidget*>();
            if (list == nullptr) return false;
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = list->topLevelItem(row);
                for (int col = 0; col < list->columnCount(); ++col)
                    if (item->text(col) == wanted) found = item;
            }
            return found != nullptr;
        },
        nTimeoutMs);
    if (!bListed) return false;
    list->scrollToItem(found);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found).center());
    Settle();
    return list->currentItem() == found;
}

// Chooses the item `text` of a drop-down list with the keyboard.
inline bool ChooseListItem(kvr::CWizardPage& page, int nId, const std::string& text) {
    auto* combo = qobject_cast<QComboBox*>(page.GetDlgItem(nId));
    if (combo == nullptr) return false;
    const int index = combo->findText(QString::fromStdString(text));
    if (index < 0) return false;
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentIndex() == index;
}

// Writes the sheet as it looks now to `path` (PNG).
inline bool SaveShot(QWidget& window, const QString& path) {
    Settle();
    return window.grab().save(path);
}

}  // namespace kvrdrive
