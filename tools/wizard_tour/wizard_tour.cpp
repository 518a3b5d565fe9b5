// A scripted run of the wizard's main path, for the demo without a display:
// welcome, discovery (the device's row), IP settings, serial settings,
// summary, save, with a PNG of every page on the way.
//
//   kvrwiz_tour OUTPUT_FOLDER MAC [--more]
//   kvrwiz_tour OUTPUT_FOLDER --nothing-answers
//
// --more: after the save, "Apply this configuration to more devices of this
// kind...": every device listed is chosen and numbered from the address
// after the saved device's, applied, and the dialog closed when done.
// --nothing-answers: the discovery page with no device answering, and its
// "Details..." window.
//
// The settings come from the settings file as for kvrwiz (the demo points
// $KVR_CONFIG at its own, which limits discovery to loopback). Exit code 0
// when the save page ends with "Saved configuration successfully.". A login
// dialog of the save run is answered with the web interface's default
// password (setting [web] default_password), at most three times.
#include <cstdio>
#include <functional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "programs/kvrwiz/page_factory.h"
#include "tools/wizard_tour/wizard_driver.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/apply_more_dlg.h"
#include "ui/dialogs/diagnosis_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/pages/discovery_page.h"
#include "ui/pages/save_config_page.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"

using namespace kvr;

namespace {

constexpr int kWaitMs = 180000;
QString g_dir;
int g_nShot = 0;

// $KVR_TOUR_PAUSE_MS: how long each page stays after its picture, so that
// a person or an accessibility client can look at it (default 0).
int PauseMs() {
    static const int nMs = qEnvironmentVariableIntValue("KVR_TOUR_PAUSE_MS");
    return nMs;
}

void Shot(QWidget& window, const char* name) {
    const QString path = QStringLiteral("%1/%2_%3.png").arg(g_dir).arg(++g_nShot, 2, 10, QLatin1Char('0')).arg(name);
    if (kvrdrive::SaveShot(window, path)) std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    if (PauseMs() > 0) kvrdrive::WaitUntil([] { return false; }, PauseMs());
}

bool Fail(const char* what) {
    std::fprintf(stderr, "kvrwiz_tour: %s\n", what);
    return false;
}

// Runs `drive` on the next modal dialog of class T while `open` opens it;
// false when none came.
template <typename T>
bool DriveModal(const std::function<void()>& open, const std::function<void(T&)>& drive) {
    bool bSeen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr || bSeen) return;
        bSeen = true;
        poll.stop();
        drive(*dialog);
        if (dialog->isVisible()) dialog->done(IDCANCEL);
    });
    poll.start();
    open();
    return bSeen;
}

void ClickDlgButton(CDialog& dialog, int nId) {
    if (auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(nId)); button && button->isEnabled()) {
        button->click();
        kvrdrive::Settle();
    }
}

// "Apply to More Devices" on the save page: choosing, running, done.
bool ApplyToMore(CSaveConfigPage& save) {
    if (!save.OffersApplyToMore()) return Fail("the save page offers no Apply to More Devices");
    bool bDone = false;
    const bool bSeen = DriveModal<CApplyMoreDlg>([&] { save.OpenApplyToMore(); }, [&](CApplyMoreDlg& d) {
        if (!kvrdrive::WaitUntil([&] { return d.GetState() == CApplyMoreDlg::State::Choosing; }, kWaitMs)) return;
        ClickDlgButton(d, IDC_MORE_SELECT_ALL);
        Shot(d, "more_choosing");
        // "Apply this configuration to N devices?": OK, as a user answers.
        kvr::SetMessageBoxHook([](const kvr::MessageBoxRequest& r) {
            return r.nButtons == kvr::MB_OKCANCEL ? kvr::IDOK : kvr::IDNO;
        });
        ClickDlgButton(d, IDC_MORE_APPLY);
        // A list older than [fleet] list_max_age_s is searched again first.
        const bool bStarted = kvrdrive::WaitUntil(
            [&] { return d.IsRunning() || d.GetState() == CApplyMoreDlg::State::Done; }, kWaitMs);
        kvr::SetMessageBoxHook({});
        if (!bStarted) return;
        Shot(d, "more_running");
        bDone = kvrdrive::WaitUntil([&] { return d.GetState() == CApplyMoreDlg::State::Done; }, kWaitMs);
        Shot(d, "more_done");
        std::printf("%s\n", kvr::GetDlgItemText(&d, IDC_MORE_PROGRESS_TEXT).c_str());
    });
    if (!bSeen) return Fail("the Apply to More Devices dialog did not open");
    return bDone || Fail("the Apply to More Devices run did not end");
}

// The discovery page with nothing answering, and "Details...".
bool NothingAnswers(CWizardSheet& sheet) {
    Shot(sheet, "welcome");
    if (!kvrdrive::NextTo(sheet, 118, kWaitMs)) return Fail("the discovery page did not open");
    CWizardPage* page = sheet.GetActivePage();
    auto* details = page ? qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_DISCOVERY_DETAILS)) : nullptr;
    if (details == nullptr || !kvrdrive::WaitUntil([details] { return details->isVisible(); }, kWaitMs))
        return Fail("the discovery page shows no Details...");
    Shot(sheet, "discovery_none_found");
    const bool bSeen = DriveModal<CDiagnosisDlg>([details] { details->click(); },
                                                 [](CDiagnosisDlg& d) { Shot(d, "diagnosis_details"); });
    return bSeen || Fail("the Details... window did not open");
}

bool Tour(CWizardSheet& sheet, const std::string& mac, bool bMore) {
    Shot(sheet, "welcome");
    if (!kvrdrive::NextTo(sheet, 118, kWaitMs)) return Fail("the discovery page did not open");
    if (!kvrdrive::ChooseDeviceRow(sheet, mac, kWaitMs)) return Fail("the device was not listed");
    Shot(sheet, "discovery");
    if (!kvrdrive::NextTo(sheet, 120, kWaitMs)) return Fail("the IP settings page did not open");
    Shot(sheet, "ip_settings");
    if (!kvrdrive::NextTo(sheet, 128, kWaitMs)) return Fail("the serial settings page did not open");
    kvrdrive::ChooseListItem(*sheet.GetActivePage(), 1071, "19200");
    Shot(sheet, "serial_settings");
    if (!kvrdrive::NextTo(sheet, 124, kWaitMs)) return Fail("the summary page did not open");
    Shot(sheet, "summary");
    if (!kvrdrive::NextTo(sheet, 122, kWaitMs)) return Fail("the save page did not open");
    auto* save = qobject_cast<CSaveConfigPage*>(sheet.GetActivePage());
    if (save == nullptr) return Fail("no save page");
    kvrdrive::WaitUntil([save] { return !save->IsSaving() || save->m_strProgress.find("Rebooting") != std::string::npos; },
                        kWaitMs);
    Shot(sheet, "saving");
    if (!kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs)) return Fail("the save did not end");
    Shot(sheet, save->IsSuccess() ? "saved" : "save_failed");
    std::printf("%s\n", save->m_strHeadline.c_str());
    if (!save->IsSuccess()) std::printf("%s", save->GetLog().c_str());
    if (save->IsSuccess() && bMore) return ApplyToMore(*save);
    return save->IsSuccess();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::string mode = argc > 3 ? argv[3] : "";
    if (argc < 3 || argc > 4 || (argc == 4 && mode != "--more")) {
        std::fprintf(stderr, "usage: kvrwiz_tour OUTPUT_FOLDER MAC [--more]\n"
                             "       kvrwiz_tour OUTPUT_FOLDER --nothing-answers\n");
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);
    int nLogins = 0;
    SetDialogHook([&nLogins](CDialog& dialog) {
        if (qobject_cast<CApplyMoreDlg*>(&dialog) || qobject_cast<CDiagnosisDlg*>(&dialog)) return kShowDialog;
        if (qobject_cast<CConnectDlg*>(&dialog) == nullptr || ++nLogins > 3) return IDCANCEL;
        std::printf("login asked for: answered with the web interface's default password\n");
        kvr::SetDlgItemText(&dialog, 1044, AppSettings().strWebDefaultPassword);
        return IDOK;
    });
    CDeviceList devices;
    CWizardSheet sheet(10, nullptr, &devices, &CreateWizardPage);
    sheet.ShowFirstPage();
    sheet.show();
    const std::string target = argv[2];
    const bool bOk = target == "--nothing-answers" ? NothingAnswers(sheet) : Tour(sheet, target, mode == "--more");
    return bOk ? 0 : 1;
}
