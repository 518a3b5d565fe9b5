// "Apply to More Devices" with the real pages, the real QLNX engine, web
// client and fleet core against simulated devices on loopback: a device
// saved through the wizard, its configuration rolled out to more devices of
// its kind, and what those devices received compared line by line with what
// kvrctl apply sends them for the same profile and table.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <QAccessible>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <fmt/format.h>

#include "core/common/string_table.h"
#include "core/fleet/device_table.h"
#include "core/fleet/profile.h"
#include "core/fleet/rollout.h"
#include "programs/kvrwiz/page_factory.h"
#include "tests/integration/kvrctl_process.h"
#include "tests/integration/save_sim_rig.h"
#include "tests/ui/page_test_support.h"
#include "tools/wizard_driver.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/dialogs/apply_more_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/save_config_page.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"

using namespace kvr;
using namespace kvrtest;

namespace {

constexpr int kWaitMs = 120000;  // generous: the machine may be loaded

const std::string kSaved = "00:80:C2:00:26:01";
const std::string kA = "00:80:C2:00:26:11";
const std::string kB = "00:80:C2:00:26:12";  // no address yet
const std::string kC = "00:80:C2:00:26:13";
const std::string kD = "00:80:C2:00:26:14";  // listed, not chosen
const std::string kSolo = "00:80:C2:00:26:21";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The devices of the tests: the saved one, four more of its kind, and a
// single-port device of another kind holding 127.0.0.42.
std::vector<kvr::sim::SimDeviceSpec> Devices() {
    return {RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4), RigDevice(kB, "", 4),
            RigDevice(kC, "127.0.0.33", 4),     RigDevice(kD, "127.0.0.34", 4), RigDevice(kSolo, "127.0.0.42", 1)};
}

kvr::sim::SimOptions RigOptions() {
    kvr::sim::SimOptions o;
    o.strInterface = "127.0.0.1";
    o.nQlnxPort = kRigQlnxPort;
    o.nHttpPort = kRigHttpPort;
    o.log = [](const std::string&) {};
    return o;
}

// The settings of kvrctl for the rig: the same port and timings.
std::string KvrctlSettings() {
    return fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\n[web]\nport = {}\n"
                       "[timing]\nsilence_ms = 150\nreply_wait_ms = 1500\npause_ms = 20\npass_limit_ms = 3000\n"
                       "http_connect_timeout_ms = 1000\nhttp_transfer_timeout_ms = 3000\nwait_for_device_s = 3\n",
                       kRigQlnxPort, kRigHttpPort);
}

struct RolloutFixture {
    SaveRig rig;
    std::string dir;  // a folder of the test's own: the state folder and files
    std::vector<MessageBoxRequest> boxes;
    std::vector<int> boxAnswers;  // answers of the next message boxes (IDOK when none is left)
    std::map<std::string, std::string> fileAnswers;  // "open"/"save" -> path

    explicit RolloutFixture(std::vector<kvr::sim::SimDeviceSpec> specs, int nJobs = 8) : rig(std::move(specs)) {
        char templ[] = "/tmp/kvrmore-XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        dir = templ;
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        CSettings settings = rig.settings;
        settings.raw["timing.wait_for_device_s"] = "3";
        settings.raw["fleet.jobs"] = std::to_string(nJobs);
        SetAppSettings(settings);
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            if (boxAnswers.empty()) return IDOK;
            const int n = boxAnswers.front();
            boxAnswers.erase(boxAnswers.begin());
            return n;
        });
        SetFileDialogHook([this](const CFileDialogRequest& r) { return fileAnswers[r.bOpen ? "open" : "save"]; });
        SetHelpHook([](int) { return true; });
    }
    ~RolloutFixture() {
        SetMessageBoxHook({});
        SetFileDialogHook({});
        SetHelpHook({});
        SetAppSettings(CSettings{});
        ::unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The saved device as the pages leave it: every port an incoming TCP
    // server.
    std::unique_ptr<CDeviceData> Saved() { return rig.MakeDevice(kSaved, "127.0.0.24"); }

    // Starts the devices afresh (factory state, nothing received).
    void RestartDevices(std::vector<kvr::sim::SimDeviceSpec> specs) {
        rig.sim->Stop();
        rig.sim = std::make_unique<kvr::sim::CSimulator>(RigOptions(), std::move(specs));
        std::string error;
        if (!rig.sim->Start(error)) throw std::runtime_error("simulator: " + error);
    }
};

CListCtrl* List(CApplyMoreDlg& d) { return GetDlgItemAs<CListCtrl>(&d, IDC_MORE_LIST); }

std::string Cell(CApplyMoreDlg& d, const std::string& mac, int nCol) {
    const int row = d.Rollout().Find(CMacAddress(mac));
    return row < 0 ? std::string("<not listed>") : List(d)->GetItemText(row, nCol);
}

bool WaitForState(CApplyMoreDlg& d, CApplyMoreDlg::State state) {
    return kvrdrive::WaitUntil([&] { return d.GetState() == state; }, kWaitMs);
}

// Chooses a row with the keyboard: the row selected, then Space.
void ToggleByKeyboard(CApplyMoreDlg& d, const std::string& mac) {
    CListCtrl* list = List(d);
    const int row = d.Rollout().Find(CMacAddress(mac));
    QVERIFY2(row >= 0, mac.c_str());
    list->setFocus();
    list->SelectItem(row);
    QTest::keyClick(list, Qt::Key_Space);
    Settle();
}

// Types an address into the start control, octet by octet as a user does.
void TypeStart(CApplyMoreDlg& d, const QString& text) {
    auto* ctrl = GetDlgItemAs<CIpAddressCtrl>(&d, IDC_MORE_START);
    QVERIFY(ctrl);
    ctrl->ClearAddress();
    ctrl->SetFieldFocus(0);
    for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    Settle();
}

void TypePattern(CApplyMoreDlg& d, const QString& text) {
    auto* edit = GetDlgItemAs<QLineEdit>(&d, IDC_MORE_PATTERN);
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    Settle();
}

void Click(CApplyMoreDlg& d, int nId) {
    auto* button = qobject_cast<QAbstractButton*>(d.GetDlgItem(nId));
    QVERIFY(button);
    QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
}

// A dialog of our own on the saved device, shown, its first sweep done.
std::unique_ptr<CApplyMoreDlg> OpenDialog(const CDeviceData& saved) {
    auto d = std::make_unique<CApplyMoreDlg>(saved, AppSettings());
    d->Create();
    d->show();
    d->activateWindow();
    (void)QTest::qWaitForWindowActive(d.get(), 5000);
    return d;
}

}  // namespace

class ApplyMoreTest : public QObject {
    Q_OBJECT
private slots:
    // The whole way: one 4-port device configured through the pages and
    // saved, then the link on the save page, three more devices chosen (one
    // without an address), numbered from 127.0.0.41 while 127.0.0.42 is
    // taken by a device of another kind, host names from a pattern, Apply;
    // then the same profile and table through kvrctl apply on fresh devices:
    // every device received the same lines.
    void rolloutThroughTheWizardSendsWhatKvrctlSends() {
        RolloutFixture f(Devices());
        CDeviceList devices;
        auto sheet = std::make_unique<CWizardSheet>(10, nullptr, &devices, &CreateWizardPage);
        sheet->ShowFirstPage();
        sheet->show();
        sheet->activateWindow();
        (void)QTest::qWaitForWindowActive(sheet.get(), 5000);
        Settle();
        QVERIFY(kvrdrive::NextTo(*sheet, 118, kWaitMs));
        QVERIFY(kvrdrive::ChooseDeviceRow(*sheet, kSaved, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*sheet, 120, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*sheet, 128, kWaitMs));  // port 1: incoming TCP server
        QVERIFY(kvrdrive::ChooseListItem(*sheet->GetActivePage(), 1071, "38400"));
        QVERIFY(kvrdrive::NextTo(*sheet, 158, kWaitMs));
        QVERIFY(kvrdrive::ClickButton(*sheet, IDC_WIZARD_SKIP));
        QVERIFY(kvrdrive::WaitUntil([&] { return kvrdrive::ActiveTemplate(*sheet) == 124; }, kWaitMs));
        QVERIFY(kvrdrive::NextTo(*sheet, 122, kWaitMs));
        auto* save = qobject_cast<CSaveConfigPage*>(sheet->GetActivePage());
        QVERIFY(save);
        QVERIFY(kvrdrive::WaitUntil([save] { return !save->IsSaving(); }, kWaitMs));
        Settle();
        QVERIFY2(save->IsSuccess(), save->GetLog().c_str());

        // The link of the success state.
        QWidget* link = save->GetDlgItem(IDC_SAVE_MORE_LINK);
        QVERIFY(link && link->isVisible());
        QCOMPARE(GetWindowText(link), std::string("Apply this configuration to more devices of this kind..."));
        QVERIFY(save->OffersApplyToMore());

        std::string resultsPath;
        std::string report;
        fleet::CProfile profile;
        CModalAnswer<CApplyMoreDlg> answer([&](CApplyMoreDlg* d) {
            QCOMPARE(d->windowTitle(), QString("Apply to More Devices"));
            QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
            Settle();
            // Devices of the kind only, the saved one left out.
            std::vector<std::string> listed;
            for (int i = 0; i < List(*d)->GetItemCount(); ++i) listed.push_back(List(*d)->GetItemText(i, kColMac));
            QCOMPARE(listed, (std::vector<std::string>{kA, kB, kC, kD}));
            QCOMPARE(Cell(*d, kB, kColCurrent), std::string("<unconfigured>"));
            const QStringList unnamed = UnnamedControls(d);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));

            for (const std::string& mac : {kA, kB, kC}) ToggleByKeyboard(*d, mac);
            TypeStart(*d, "127.0.0.41");
            TypePattern(*d, "till-{n}");
            // Every new address shown before anything is sent; .42 skipped.
            QCOMPARE(Cell(*d, kA, kColNew), std::string("127.0.0.41"));
            QCOMPARE(Cell(*d, kB, kColNew), std::string("127.0.0.43"));
            QCOMPARE(Cell(*d, kC, kColNew), std::string("127.0.0.44"));
            QCOMPARE(Cell(*d, kD, kColNew), std::string());
            QCOMPARE(Cell(*d, kC, kColHost), std::string("till-3"));
            QCOMPARE(Cell(*d, kA, kColState), std::string("Ready"));
            for (const std::string& mac : {kA, kB, kC}) QVERIFY(f.rig.Commands(mac, "http").empty());

            Click(*d, IDC_MORE_APPLY);
            QVERIFY(d->IsRunning());
            QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
            for (const std::string& mac : {kA, kB, kC}) QCOMPARE(Cell(*d, mac, kColState), std::string("Saved"));
            QCOMPARE(Cell(*d, kD, kColState), std::string());
            auto* bar = GetDlgItemAs<QProgressBar>(d, IDC_MORE_PROGRESS);
            QCOMPARE(bar->value(), 3);
            QCOMPARE(bar->maximum(), 3);
            QCOMPARE(GetDlgItemText(d, IDC_MORE_PROGRESS_TEXT), std::string("Done: 3 saved, 0 failed, 0 not started."));
            resultsPath = d->ResultsPath();
            profile = d->Rollout().Profile();

            // "Save Report...": every device's report and outcome, CR LF.
            f.fileAnswers["save"] = f.dir + "/rollout.txt";
            Click(*d, IDC_MORE_REPORT);
            report = ReadFile(f.dir + "/rollout.txt");
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
        QCOMPARE(answer.Answered(), 1);
        if (QTest::currentTestFailed()) return;

        // The report.
        for (const std::string& mac : {kA, kB, kC})
            QVERIFY2(report.find(mac + "  ") != std::string::npos, mac.c_str());
        QVERIFY(report.find("Saved") != std::string::npos);
        QVERIFY(report.find("Baud Rate: 38400") != std::string::npos);
        QVERIFY(report.find("Saving IP settings...SUCCESS!") != std::string::npos);
        for (std::size_t i = 0; i < report.size(); ++i)
            if (report[i] == '\n') {
                QVERIFY(i > 0 && report[i - 1] == '\r');
            }

        // The results file: one outcome line per device (beside the lines
        // of its steps), in a private folder named by date and product.
        QVERIFY(resultsPath.rfind(f.dir + "/state/kvrwiz/rollout-", 0) == 0);
        QVERIFY(resultsPath.find("-kvr-4.jsonl") != std::string::npos);
        struct stat st {};
        QCOMPARE(::stat((f.dir + "/state/kvrwiz").c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        std::vector<std::string> results;
        {
            std::ifstream in(resultsPath);
            for (std::string line; std::getline(in, line);)
                if (line.find("\"outcome\":\"started\"") == std::string::npos) results.push_back(line);
        }
        QCOMPARE(results.size(), size_t(3));
        for (const std::string& line : results) QVERIFY(line.find("\"outcome\":\"saved\"") != std::string::npos);

        // What the devices received.
        std::map<std::string, std::vector<std::string>> http, qlnx;
        for (const std::string& mac : {kA, kB, kC}) {
            http[mac] = f.rig.Commands(mac, "http");
            qlnx[mac] = f.rig.Commands(mac, "qlnx");
            QVERIFY(!http[mac].empty());
            QCOMPARE(http[mac].front(), std::string("revert all=factory"));
        }
        QCOMPARE(qlnx[kB].front(), std::string("set-ip ip=127.0.0.43 mask=255.0.0.0 gateway=0.0.0.0"));
        QCOMPARE(f.rig.State(kC)["network"]["ip"].get<std::string>(), std::string("127.0.0.44"));
        QCOMPARE(f.rig.State(kC)["network"]["hostname"].get<std::string>(), std::string("till-3"));
        QVERIFY(f.rig.Commands(kD, "http").empty());
        QVERIFY(f.rig.Commands(kSolo, "http").empty());
        sheet.reset();

        // The same profile and table through kvrctl apply, on the devices
        // in their first state.
        const std::string ctlDir = f.dir + "/ctl";
        std::filesystem::create_directories(ctlDir);
        std::filesystem::copy_file(resultsPath + fleet::kRolloutTableSuffix, ctlDir + "/devices.csv");
        f.RestartDevices(Devices());
        test::CKvrctl ctl(ctlDir, KvrctlSettings());
        QVERIFY(ReadFile(ctlDir + "/devices.csv").find(kA + ",127.0.0.41,") != std::string::npos);
        // The profile the dialog applied, as a file for kvrctl.
        std::string profileError;
        QVERIFY2(fleet::SaveProfile(profile, ctlDir + "/profile.json", profileError), profileError.c_str());
        const test::CtlResult r = ctl.Run({"apply", "--profile", ctlDir + "/profile.json", "--devices",
                                           ctlDir + "/devices.csv", "--web-password",
                                           CSettings{}.strFactoryPassword});
        QVERIFY2(r.nExit == 0, (r.out + r.err).c_str());
        for (const std::string& mac : {kA, kB, kC}) {
            QCOMPARE(f.rig.Commands(mac, "http"), http[mac]);
            QCOMPARE(f.rig.Commands(mac, "qlnx"), qlnx[mac]);
        }
    }

    // A device whose factory password is refused: the login dialog once,
    // then the device again with the typed password. A wrong one fails it
    // with the wizard's texts; the other device is saved either way.
    void refusedPasswordIsAskedForOnce_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("bSaved");
        QTest::newRow("wrong password") << QString("guess") << false;
        QTest::newRow("right password") << QString("s3cret") << true;
    }
    void refusedPasswordIsAskedForOnce() {
        QFETCH(QString, typed);
        QFETCH(bool, bSaved);
        auto own = RigDevice(kC, "127.0.0.33", 4);
        own.strQlnxPassword = own.strWebPassword = "s3cret";
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4), own});
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        Click(*d, IDC_MORE_SELECT_ALL);
        Click(*d, IDC_MORE_KEEP);
        QCOMPARE(Cell(*d, kC, kColNew), std::string("127.0.0.33"));
        std::string title;
        CModalAnswer<CConnectDlg> answer([&](CConnectDlg* dialog) {
            title = dialog->windowTitle().toStdString();
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(1044));
            QTest::keyClicks(password, typed);
            QTest::keyClick(password, Qt::Key_Return);
        });
        answer.Repeat();
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        QCOMPARE(answer.Answered(), 1);
        QCOMPARE(title, std::string("Connect to 127.0.0.33"));
        QCOMPARE(Cell(*d, kA, kColState), std::string("Saved"));
        const auto http = f.rig.Commands(kC, "http", true);
        QVERIFY(http.size() >= 2);
        QCOMPARE(http[0], std::string("revert all=factory=401"));
        if (bSaved) {
            QCOMPARE(Cell(*d, kC, kColState), std::string("Saved"));
            QCOMPARE(http[1], std::string("revert all=factory=200"));
        } else {
            QCOMPARE(Cell(*d, kC, kColState),
                     "Failed: " + LoadString(5098));
            QCOMPARE(http, (std::vector<std::string>{"revert all=factory=401", "revert all=factory=401"}));
        }
        QCOMPARE(GetDlgItemAs<QProgressBar>(d.get(), IDC_MORE_PROGRESS)->value(), 2);
    }

    // Closing during a run asks first ("No" goes on); Stop starts no new
    // device and lets the running ones finish; closed and opened again with
    // the same devices, the dialog offers to resume, and the resumed run
    // sends only to the devices the first one did not save.
    void stopThenResumeAfterClosing() {
        std::vector<kvr::sim::SimDeviceSpec> specs = {RigDevice(kSaved, "127.0.0.24", 4)};
        std::vector<std::string> macs;
        for (int i = 0; i < 7; ++i) {
            macs.push_back(fmt::format("00:80:C2:00:26:3{}", i));
            auto spec = RigDevice(macs.back(), fmt::format("127.0.0.5{}", i), 4);
            spec.nRebootDelayMs = 700;
            specs.push_back(spec);
        }
        RolloutFixture f(specs, 1);  // one job: at most four devices under way
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        QCOMPARE(List(*d)->GetItemCount(), 7);
        Click(*d, IDC_MORE_SELECT_ALL);
        TypeStart(*d, "127.0.0.61");
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(d->IsRunning());
        const std::string results = d->ResultsPath();
        // The first device at work.
        QVERIFY(kvrdrive::WaitUntil([&] { return Cell(*d, macs[0], kColState) != "Waiting"; }, kWaitMs));

        f.boxAnswers = {IDNO};
        QTest::keyClick(d.get(), Qt::Key_Escape);
        Settle();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes.back().strText, LoadString(5314));
        QVERIFY(d->isVisible());
        Click(*d, IDC_MORE_STOP);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        std::set<std::string> savedFirst, notStarted;
        for (const std::string& mac : macs) {
            const std::string state = Cell(*d, mac, kColState);
            if (state == "Saved") savedFirst.insert(mac);
            else if (state == "Not started") notStarted.insert(mac);
            else QFAIL(("unexpected state " + state).c_str());
        }
        QVERIFY(!savedFirst.empty());
        QVERIFY2(notStarted.size() >= 3, std::to_string(notStarted.size()).c_str());
        for (const std::string& mac : notStarted) QVERIFY(f.rig.Commands(mac, "http").empty());
        std::map<std::string, size_t> sent;
        for (const std::string& mac : macs) sent[mac] = f.rig.Commands(mac, "http").size();
        d.reset();

        // Opened again: the earlier run is offered and resumed.
        f.boxes.clear();
        f.boxAnswers = {IDYES};
        d = OpenDialog(*saved);
        QVERIFY(kvrdrive::WaitUntil([&] { return !f.boxes.empty(); }, kWaitMs));
        QCOMPARE(f.boxes.front().strText, FormatString(5315, int(savedFirst.size()), 7));
        QCOMPARE(d->Rollout().ChosenCount(), size_t(7));
        QCOMPARE(GetCheckedRadioIndex(d.get(), IDC_MORE_KEEP), -1);
        // The same addresses as before, though they are in use now.
        for (const std::string& mac : savedFirst) QVERIFY(!Cell(*d, mac, kColNew).empty());
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        QCOMPARE(d->ResultsPath(), results);
        for (const std::string& mac : macs) {
            if (savedFirst.count(mac)) {
                QCOMPARE(Cell(*d, mac, kColState), std::string("Saved before with this configuration"));
                QCOMPARE(f.rig.Commands(mac, "http").size(), sent[mac]);
            } else {
                QCOMPARE(Cell(*d, mac, kColState), std::string("Saved"));
            }
        }
        QCOMPARE(GetDlgItemAs<QProgressBar>(d.get(), IDC_MORE_PROGRESS)->value(), 7);
    }

    // A table written by kvrctl discover --csv: its rows of the listed kind
    // are chosen with their values; the saved device (not listed) and the
    // device without an address (a row without its address) are named.
    // Exported again, it reads back with the same values.
    void importKvrctlDiscoverTableAndExportAgain() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4), RigDevice(kB, "", 4),
                          RigDevice(kC, "127.0.0.33", 4)});
        test::CKvrctl ctl(f.dir, KvrctlSettings());
        const test::CtlResult r = ctl.Run({"discover", "--csv"});
        QVERIFY2(r.nExit == 0, r.err.c_str());
        std::ofstream(f.dir + "/site.csv") << r.out;
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        f.fileAnswers["open"] = f.dir + "/site.csv";
        Click(*d, IDC_MORE_IMPORT);
        QCOMPARE(f.boxes.size(), size_t(1));
        const std::string& text = f.boxes.front().strText;
        QVERIFY2(text.rfind("2 devices were taken from the table.", 0) == 0, text.c_str());
        QVERIFY2(text.find(f.dir + "/site.csv:") != std::string::npos, text.c_str());  // the row of kB
        QVERIFY2(text.find(kSaved) != std::string::npos, text.c_str());
        QCOMPARE(d->Rollout().ChosenCount(), size_t(2));
        QCOMPARE(Cell(*d, kA, kColNew), std::string("127.0.0.31"));
        QCOMPARE(Cell(*d, kC, kColNew), std::string("127.0.0.33"));
        QCOMPARE(Cell(*d, kB, kColNew), std::string());

        f.fileAnswers["save"] = f.dir + "/again.csv";
        Click(*d, IDC_MORE_EXPORT);
        const fleet::DeviceTableLoad first = fleet::ParseDeviceTable(r.out, "site.csv");
        const fleet::DeviceTableLoad again = fleet::ParseDeviceTable(ReadFile(f.dir + "/again.csv"), "again.csv");
        QVERIFY(again.table);
        QCOMPARE(again.table->rows.size(), size_t(2));
        for (const fleet::DeviceRow& row : again.table->rows) {
            const auto it = std::find_if(first.rowsRead.rows.begin(), first.rowsRead.rows.end(),
                                         [&](const fleet::DeviceRow& x) { return x.mac == row.mac; });
            QVERIFY(it != first.rowsRead.rows.end());
            QCOMPARE(row.ip.Format(), it->ip.Format());
            QCOMPARE(row.subnetMask.has_value(), it->subnetMask.has_value());
            if (row.subnetMask) QCOMPARE(row.subnetMask->Format(), it->subnetMask->Format());
            QCOMPARE(row.gateway.has_value(), it->gateway.has_value());
            QCOMPARE(row.strHostName, it->strHostName);
            QCOMPARE(row.strDomain, it->strDomain);
        }
    }

    // The whole dialog with the keyboard alone: the list named "Devices:",
    // every button by its text, each row's choice and state read out, Tab
    // through every control, Space on a row, Space on a button, Enter for
    // Apply, Escape to close.
    void keyboardOnly() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4),
                          RigDevice(kC, "127.0.0.33", 4)});
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        CListCtrl* list = List(*d);
        QCOMPARE(list->accessibleName(), QString("Devices:"));
        const QStringList unnamed = UnnamedControls(d.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        const std::map<int, QString> buttons = {
            {IDC_MORE_SELECT_ALL, "Select All"}, {IDC_MORE_CLEAR_ALL, "Clear All"},
            {IDC_MORE_REFRESH, "Refresh"},       {IDC_MORE_IMPORT, "Import Table..."},
            {IDC_MORE_EXPORT, "Export Table..."}, {IDC_MORE_REPORT, "Save Report..."},
            {IDC_MORE_APPLY, "Apply"},            {IDC_MORE_STOP, "Stop"},
            {IDCANCEL, "Close"}};
        for (const auto& [nId, name] : buttons) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(d->GetDlgItem(nId));
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Name), name);
        }
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(list), 5000);

        // Space on a row chooses it, and the row says so.
        list->SelectItem(0);
        QTest::keyClick(list, Qt::Key_Space);
        Settle();
        QCOMPARE(d->Rollout().ChosenCount(), size_t(1));
        QTreeWidgetItem* item = list->topLevelItem(0);
        QCOMPARE(item->checkState(kColMac), Qt::Checked);
        QCOMPARE(item->data(kColMac, Qt::AccessibleTextRole).toString(), QString::fromStdString(kA + ", chosen, Ready"));
        QTest::keyClick(list, Qt::Key_Space);
        Settle();
        QCOMPARE(d->Rollout().ChosenCount(), size_t(0));
        QCOMPARE(item->data(kColMac, Qt::AccessibleTextRole).toString(), QString::fromStdString(kA + ", not chosen"));

        // Tab reaches every enabled control, in the order they stand.
        std::vector<int> order;
        for (int i = 0; i < 14; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Settle(2);
            QWidget* focus = QApplication::focusWidget();
            while (focus && GetDlgCtrlID(focus) == 0 && focus->parentWidget() != d.get()) focus = focus->parentWidget();
            const int nId = focus ? GetDlgCtrlID(focus) : -1;
            if (nId == IDC_MORE_LIST) break;
            if (order.empty() || order.back() != nId) order.push_back(nId);
        }
        // The address radio buttons are one Tab stop (the arrow keys move
        // between them).
        QCOMPARE(order, (std::vector<int>{IDC_MORE_SELECT_ALL, IDC_MORE_CLEAR_ALL, IDC_MORE_REFRESH, IDC_MORE_IMPORT,
                                          IDC_MORE_KEEP, IDC_MORE_START, IDC_MORE_PATTERN, IDCANCEL}));

        // Select All with the keyboard, Enter applies, Escape closes.
        auto* selectAll = d->GetDlgItem(IDC_MORE_SELECT_ALL);
        selectAll->setFocus();
        QTest::keyClick(selectAll, Qt::Key_Space);
        Settle();
        QCOMPARE(d->Rollout().ChosenCount(), size_t(2));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        Settle();
        QVERIFY(d->IsRunning() || d->GetState() == CApplyMoreDlg::State::Done);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        QCOMPARE(Cell(*d, kA, kColState), std::string("Saved"));
        QCOMPARE(item->data(kColState, Qt::AccessibleTextRole).toString(), QString("Saved"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Settle();
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(IDCANCEL));
    }
};

QTEST_MAIN(ApplyMoreTest)
#include "apply_more_test.moc"
