// "Apply to More Devices" with the real pages, the real QLNX engine, web
// client and fleet core against simulated devices on loopback: a device
// saved through the wizard, its configuration rolled out to more devices of
// its kind, and what those devices received compared line by line with what
// kvrctl apply sends them for the same profile and table.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QProcess>
#include <QScreen>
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
#include "tools/wizard_tour/wizard_driver.h"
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

// The lines of a results file that end a device's run (a run also records
// each step it begins, as "started").
long OutcomeLines(const std::string& results) {
    long n = 0;
    std::size_t pos = 0;
    while (pos < results.size()) {
        std::size_t end = results.find('\n', pos);
        if (end == std::string::npos) end = results.size();
        if (results.substr(pos, end - pos).find("\"outcome\":\"started\"") == std::string::npos) ++n;
        pos = end + 1;
    }
    return n;
}

// The devices of the tests: the saved one, four more of its kind, and a
// single-port device of another kind holding 127.0.0.42.
std::vector<kvr::sim::SimDeviceSpec> Devices() {
    return {RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4), RigDevice(kB, "", 4),
            RigDevice(kC, "127.0.0.33", 4),     RigDevice(kD, "127.0.0.34", 4), RigDevice(kSolo, "127.0.0.42", 1)};
}

// A device as it leaves the factory: the factory password over QLNX, the
// web default password on its web server.
kvr::sim::SimDeviceSpec FreshDevice(const std::string& mac, const std::string& ip) {
    auto s = RigDevice(mac, ip, 4);
    s.strWebPassword = CSettings{}.strWebDefaultPassword;
    return s;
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

    // `bRigPasswords`: the rig's devices take the factory password on both
    // channels (as the demo's do), so the web default password setting is
    // the factory password too; otherwise the settings' own defaults, as
    // factory-fresh devices have them.
    explicit RolloutFixture(std::vector<kvr::sim::SimDeviceSpec> specs, int nJobs = 8, bool bRigPasswords = true)
        : rig(std::move(specs)) {
        char templ[] = "/tmp/kvrmore-XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        dir = templ;
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        CSettings settings = rig.settings;
        settings.raw["timing.wait_for_device_s"] = "3";
        settings.raw["fleet.jobs"] = std::to_string(nJobs);
        if (bRigPasswords) settings.strWebDefaultPassword = settings.strFactoryPassword;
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

    // A setting for the dialogs opened from now on.
    void Set(const std::string& key, const std::string& value) {
        CSettings settings = AppSettings();
        settings.raw[key] = value;
        SetAppSettings(settings);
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

// Presses a button without handling any event meanwhile: what the click
// starts has not been answered yet when it returns.
void Press(CApplyMoreDlg& d, int nId) {
    auto* button = qobject_cast<QAbstractButton*>(d.GetDlgItem(nId));
    QVERIFY(button);
    QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    button->click();
}

// The list after a run: the outcomes on show, the sweep after the run done.
bool WaitForRunAndSweep(CApplyMoreDlg& d) {
    return kvrdrive::WaitUntil(
        [&] { return d.GetState() == CApplyMoreDlg::State::Done && !d.IsSearching(); }, kWaitMs);
}

// Writes a device table.
std::string WriteTable(RolloutFixture& f, const std::string& name, const std::string& text) {
    const std::string path = f.dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

std::string ReportOf(CApplyMoreDlg& d) { return d.ReportText(); }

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
            // Asked first, with the count and the product.
            QCOMPARE(f.boxes.size(), size_t(1));
            QCOMPARE(f.boxes.back().strText, "Apply this configuration to 3 devices?\n\n" + FormatString(5331, "KVR-4"));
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
        QVERIFY(report.find(kA + "  127.0.0.41  till-1  was configured") != std::string::npos);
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

    // Passwords, one per channel: QLNX with the factory password setting,
    // the web interface with the web default password setting, then the
    // password the wizard's own save used, without asking. A factory-fresh
    // device saves with no prompt; a channel still refused is asked for
    // once, naming the password and the devices that refused it, and the
    // typed password goes to those devices alone. A wrong one fails them
    // with the wizard's texts; the factory-fresh device is saved either way
    // and never receives a refused request.
    void passwordsPerChannel_data() {
        QTest::addColumn<QString>("qlnx");   // QLNX password of kC and kD ("" the factory password)
        QTest::addColumn<QString>("web");    // their web password ("" the web default password)
        QTest::addColumn<QString>("saved");  // what the wizard's own save used ("" the factory password)
        QTest::addColumn<QString>("typed");  // typed at every prompt
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<bool>("bSaved");  // kC and kD
        const auto prompt = [](int nWhich) {
            return QString::fromStdString(FormatString(5334, LoadString(nWhich), 2, LoadString(nWhich)));
        };
        const QString web = prompt(5332), qlnx = prompt(5333);
        QTest::newRow("factory-fresh") << "" << "" << "" << "" << QStringList{} << true;
        QTest::newRow("the save's password") << "s3cret" << "s3cret" << "s3cret" << "" << QStringList{} << true;
        QTest::newRow("web refused, right one typed") << "" << "webpw" << "" << "webpw" << QStringList{web} << true;
        QTest::newRow("web refused, wrong one typed") << "" << "webpw" << "" << "guess" << QStringList{web} << false;
        QTest::newRow("QLNX refused, right one typed") << "qpw" << "" << "" << "qpw" << QStringList{qlnx} << true;
        QTest::newRow("both refused, right one typed")
            << "s3cret" << "s3cret" << "" << "s3cret" << QStringList{web, qlnx} << true;
    }
    void passwordsPerChannel() {
        QFETCH(QString, qlnx);
        QFETCH(QString, web);
        QFETCH(QString, saved);
        QFETCH(QString, typed);
        QFETCH(QStringList, prompts);
        QFETCH(bool, bSaved);
        std::vector<kvr::sim::SimDeviceSpec> specs = {RigDevice(kSaved, "127.0.0.24", 4),
                                                      FreshDevice(kA, "127.0.0.31")};
        for (const auto& [mac, ip] : {std::pair{kC, "127.0.0.33"}, std::pair{kD, "127.0.0.34"}}) {
            auto own = FreshDevice(mac, ip);
            if (!qlnx.isEmpty()) own.strQlnxPassword = qlnx.toStdString();
            if (!web.isEmpty()) own.strWebPassword = web.toStdString();
            specs.push_back(own);
        }
        RolloutFixture f(specs, 8, false);
        auto device = f.Saved();
        if (!saved.isEmpty()) device->m_network.m_device.m_strPassword = saved.toStdString();
        auto d = OpenDialog(*device);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        Click(*d, IDC_MORE_SELECT_ALL);
        Click(*d, IDC_MORE_KEEP);
        // Keeping their addresses: nothing new to show.
        QCOMPARE(Cell(*d, kC, kColNew), std::string());
        QStringList asked;
        CModalAnswer<CFleetLoginDlg> answer([&](CFleetLoginDlg* dialog) {
            asked << QString::fromStdString(dialog->GetText());
            QCOMPARE(GetDlgItemText(dialog, IDC_FLEET_PASSWORD_TEXT), dialog->GetText());
            const QStringList unnamed = UnnamedControls(dialog);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
            auto* password = qobject_cast<QLineEdit*>(dialog->GetDlgItem(IDC_FLEET_PASSWORD));
            QVERIFY(password);
            QCOMPARE(password->accessibleName(), QString("Password:"));
            QTest::keyClicks(password, typed);
            QTest::keyClick(password, Qt::Key_Return);
        });
        answer.Repeat();
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        QCOMPARE(asked, prompts);
        QCOMPARE(Cell(*d, kA, kColState), std::string("Saved"));
        for (const std::string& http : f.rig.Commands(kA, "http", true))
            QVERIFY2(http.find("=401") == std::string::npos, http.c_str());
        for (const std::string& mac : {kC, kD}) {
            if (bSaved) QCOMPARE(Cell(*d, mac, kColState), std::string("Saved"));
            else QCOMPARE(Cell(*d, mac, kColState), "Failed: " + LoadString(5098));
        }
        if (!bSaved) {
            // The web default, the save's password, then the typed one: all
            // refused, nothing else sent.
            QCOMPARE(f.rig.Commands(kC, "http", true),
                     (std::vector<std::string>{"revert all=factory=401", "revert all=factory=401",
                                               "revert all=factory=401"}));
        }
        QCOMPARE(GetDlgItemAs<QProgressBar>(d.get(), IDC_MORE_PROGRESS)->value(), 3);
        // One outcome per device in the results file, no password in it.
        const std::string results = ReadFile(d->ResultsPath());
        QCOMPARE(OutcomeLines(results), 3L);
        for (const QString& secret : {qlnx, web, typed})
            if (!secret.isEmpty()) QVERIFY(results.find(secret.toStdString()) == std::string::npos);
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
        TypePattern(*d, "line-{n}");
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(d->IsRunning());
        QCOMPARE(f.boxes.size(), size_t(1));  // "Apply this configuration to 7 devices?"
        f.boxes.clear();
        const std::string results = d->ResultsPath();
        // The first device at work.
        QVERIFY(kvrdrive::WaitUntil([&] { return Cell(*d, macs[0], kColState) != "Queued"; }, kWaitMs));

        f.boxAnswers = {IDNO};
        QTest::keyClick(d.get(), Qt::Key_Escape);
        Settle();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes.back().strText, LoadString(5314));
        QVERIFY(d->isVisible());
        Click(*d, IDC_MORE_STOP);
        QVERIFY(WaitForRunAndSweep(*d));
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

        // A device left between its steps by a killed run: its record says
        // it started and the step it reached.
        const std::string killed = *notStarted.begin();
        std::ofstream(results, std::ios::app)
            << "{\"mac\":\"" << killed << "\",\"line\":0,\"ip\":\"\",\"outcome\":\"started\",\"step\":28,"
            << "\"message\":\"\",\"log\":\"\",\"time\":\"2026-12-18T03:00:00Z\"}\n";

        // Opened again: the earlier run is offered, each row saying what the
        // record shows, and resumed.
        f.boxes.clear();
        f.boxAnswers = {IDYES};
        d = OpenDialog(*saved);
        QVERIFY(kvrdrive::WaitUntil([&] { return !f.boxes.empty(); }, kWaitMs));
        QCOMPARE(f.boxes.front().strText,
                 FormatString(5315, int(savedFirst.size()), 7) + "\n\n" + FormatString(5344, 1));
        QCOMPARE(d->Rollout().ChosenCount(), size_t(7));
        for (const std::string& mac : macs) {
            const std::string state = Cell(*d, mac, kColState);
            if (savedFirst.count(mac)) QCOMPARE(state, std::string("Saved"));
            else if (mac == killed) QCOMPARE(state, std::string("Started, not finished: Saving device settings..."));
            else QCOMPARE(state, std::string("Not started"));
        }
        // The choice that made the run, as it was.
        QCOMPARE(GetCheckedRadioIndex(d.get(), IDC_MORE_KEEP), 1);
        QCOMPARE(GetDlgItemText(d.get(), IDC_MORE_START), std::string("127.0.0.61"));
        QCOMPARE(GetDlgItemText(d.get(), IDC_MORE_PATTERN), std::string("line-{n}"));
        // The same addresses as before, though they are in use now; the
        // devices saved already have them.
        for (const std::string& mac : macs) {
            const auto& c = d->Rollout().Candidates()[size_t(d->Rollout().Find(CMacAddress(mac)))];
            QVERIFY(c.newIp);
            QCOMPARE(Cell(*d, mac, kColNew).empty(), savedFirst.count(mac) > 0);
        }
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
        // The combined report: every device configured, those of the first
        // run with their logs.
        const std::string report = d->ReportText();
        for (const std::string& mac : macs) {
            const std::size_t at = report.find(mac + "  ");
            QVERIFY2(at != std::string::npos, mac.c_str());
            const std::size_t end = report.find("\r\n", at);
            QVERIFY2(report.substr(at, end - at).find("was configured") != std::string::npos, mac.c_str());
        }
        std::size_t nLogs = 0;
        for (std::size_t at = report.find("Saving device settings...SUCCESS!"); at != std::string::npos;
             at = report.find("Saving device settings...SUCCESS!", at + 1))
            ++nLogs;
        QCOMPARE(nLogs, size_t(7));
    }

    // The wizard killed (SIGKILL) in the middle of a run, a real process
    // with its own dialog: opened again, the dialog offers the resume and
    // each row says what the record shows (saved; started, with the step it
    // reached; not started); the resumed run saves the rest.
    void killedMidRunThenReopened() {
        std::vector<kvr::sim::SimDeviceSpec> specs = {RigDevice(kSaved, "127.0.0.24", 4)};
        std::vector<std::string> macs;
        for (int i = 0; i < 6; ++i) {
            macs.push_back(fmt::format("00:80:C2:00:27:3{}", i));
            auto spec = RigDevice(macs.back(), fmt::format("127.0.0.7{}", i), 4);
            spec.nRebootDelayMs = 1500;
            specs.push_back(spec);
        }
        RolloutFixture f(specs, 2);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVR_APPLY_MORE_CHILD", QString::fromStdString(f.dir));
        env.insert("XDG_STATE_HOME", QString::fromStdString(f.dir + "/state"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(kvrdrive::WaitUntil([&] { return child.canReadLine() || child.state() != QProcess::Running; }, kWaitMs),
                 "the child did not start its run");
        const std::string first = child.readLine().trimmed().toStdString();
        QVERIFY2(first.rfind("applying ", 0) == 0, first.c_str());
        const std::string results = first.substr(9);
        // Killed while a device is rebooting or awaited.
        QVERIFY(kvrdrive::WaitUntil([&] {
            const std::string text = ReadFile(results);
            return text.find("\"step\":36") != std::string::npos || text.find("\"step\":53") != std::string::npos;
        }, kWaitMs));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        // What the record says now, per device.
        std::map<std::string, std::string> expected;
        for (const std::string& mac : macs) expected[mac] = LoadString(5309);
        int nSaved = 0, nStarted = 0;
        {
            std::istringstream lines(ReadFile(results));
            std::map<std::string, nlohmann::json> latest;
            for (std::string line; std::getline(lines, line);) {
                const auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object() && j.contains("mac")) latest[j["mac"].get<std::string>()] = j;
            }
            for (const auto& [mac, j] : latest) {
                const std::string outcome = j["outcome"];
                if (outcome == "saved") {
                    expected[mac] = LoadString(5307);
                    ++nSaved;
                } else if (outcome == "started") {
                    const int step = j.value("step", 0);
                    expected[mac] = step ? FormatString(5327, LoadString(step)) : LoadString(5328);
                    ++nStarted;
                }
            }
        }
        QVERIFY(nStarted > 0);
        f.boxAnswers = {IDYES};
        auto d = OpenDialog(*f.Saved());
        QVERIFY(kvrdrive::WaitUntil([&] { return !f.boxes.empty(); }, kWaitMs));
        QCOMPARE(f.boxes.front().strText,
                 FormatString(5315, nSaved, 6) + "\n\n" + FormatString(5344, nStarted));
        for (const std::string& mac : macs) QCOMPARE(Cell(*d, mac, kColState), expected[mac]);
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        QCOMPARE(d->ResultsPath(), results);  // the resumed run goes on in the same file
        for (const std::string& mac : macs) {
            const std::string state = Cell(*d, mac, kColState);
            QVERIFY2(state == "Saved" || state == "Saved before with this configuration", (mac + ": " + state).c_str());
        }
    }

    // kvrctl apply and the dialog on the same devices at once: each device
    // is reset by one of them only, and each record is true (saved by the
    // one that acted on it, not started by the other).
    void dialogAndKvrctlOnTheSameDevicesAtOnce() {
        std::vector<kvr::sim::SimDeviceSpec> specs = {RigDevice(kSaved, "127.0.0.24", 4)};
        std::vector<std::string> macs;
        std::string table = "mac,ip\n";
        for (int i = 0; i < 8; ++i) {
            macs.push_back(fmt::format("00:80:C2:00:28:3{}", i));
            const std::string ip = fmt::format("127.0.0.8{}", i);
            auto spec = RigDevice(macs.back(), ip, 4);
            spec.nRebootDelayMs = 2000;
            specs.push_back(spec);
            table += macs.back() + "," + ip + "\n";
        }
        RolloutFixture f(specs, 2);
        const std::string ctlDir = f.dir + "/ctl";
        std::filesystem::create_directories(ctlDir);
        test::CKvrctl ctl(ctlDir, KvrctlSettings() + "[fleet]\njobs = 2\n");
        // The dialog takes its device locks where kvrctl takes them.
        ::mkdir(ctl.RuntimeDir().c_str(), 0700);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(ctl.RuntimeDir()));
        auto restore = qScopeGuard([runtime] { qputenv("XDG_RUNTIME_DIR", runtime); });
        auto d = OpenDialog(*f.Saved());
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        std::string error;
        QVERIFY2(fleet::SaveProfile(d->Rollout().Profile(), ctlDir + "/profile.json", error), error.c_str());
        std::ofstream(ctlDir + "/devices.csv") << table;
        Click(*d, IDC_MORE_SELECT_ALL);
        Click(*d, IDC_MORE_KEEP);
        const pid_t pid = ctl.Start({"apply", "--profile", ctlDir + "/profile.json", "--devices", ctlDir + "/devices.csv",
                                     "--web-password", CSettings{}.strFactoryPassword});
        QVERIFY(pid > 0);
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Done));
        const test::CtlResult r = ctl.Wait(pid);
        QVERIFY2(r.nExit == 0 || r.nExit == 1, (r.out + r.err).c_str());

        auto latest = [](const std::string& path) {
            std::map<std::string, std::string> out;
            std::istringstream lines(ReadFile(path));
            for (std::string line; std::getline(lines, line);) {
                const auto j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_object() && j.contains("mac") && j.contains("outcome"))
                    out[j["mac"].get<std::string>()] = j["outcome"].get<std::string>();
            }
            return out;
        };
        auto dialog = latest(d->ResultsPath());
        auto cli = latest(ctlDir + "/devices.csv.results.jsonl");
        int nLeftAlone = 0;
        for (const std::string& mac : macs) {
            // Never two runs on the device at once: every reset is followed
            // by that run's reboot before another reset comes.
            int nResets = 0;
            bool bOpen = false;
            const nlohmann::json state = f.rig.State(mac);
            for (const auto& c : state["commands"]) {
                const std::string text = c["text"];
                if (text == "revert all=factory") {
                    QVERIFY2(!bOpen, (mac + ": a reset in the middle of another run").c_str());
                    bOpen = true;
                    ++nResets;
                } else if (c["channel"] == "qlnx" && text == "reboot") {
                    bOpen = false;
                }
            }
            // Each record is true: a "saved" for every reset it made, and
            // "not started" (or, for the dialog, no line: the row changed
            // under it and was unticked) where the other one held the device.
            const int nSaved = (dialog[mac] == "saved" ? 1 : 0) + (cli[mac] == "saved" ? 1 : 0);
            QVERIFY2(nSaved == nResets, (mac + ": dialog " + dialog[mac] + ", kvrctl " + cli[mac] + ", resets " +
                                         std::to_string(nResets)).c_str());
            QVERIFY2(nSaved >= 1, mac.c_str());
            for (const std::string& outcome : {dialog[mac], cli[mac]})
                QVERIFY2(outcome == "saved" || outcome == "not-started" || outcome.empty(), outcome.c_str());
            QVERIFY(!cli[mac].empty());
            nLeftAlone += (dialog[mac] == "not-started") + (cli[mac] == "not-started");
            QCOMPARE(Cell(*d, mac, kColState) == "Saved", dialog[mac] == "saved");
        }
        // Started together, the two met on some device.
        QVERIFY(nLeftAlone >= 1);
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
        std::string text;
        CModalAnswer<CImportFaultsDlg> window([&](CImportFaultsDlg* w) {
            text = w->GetText();
            w->EndDialog(IDCANCEL);
        });
        Click(*d, IDC_MORE_IMPORT);
        QVERIFY(kvrdrive::WaitUntil([&] { return window.Answered() == 1 && !d->IsImporting(); }, kWaitMs));
        QVERIFY(f.boxes.empty());
        QVERIFY2(text.rfind("2 devices were taken from the table.", 0) == 0, text.c_str());
        QVERIFY2(text.find(f.dir + "/site.csv:") != std::string::npos, text.c_str());  // the row of kB
        QVERIFY2(text.find(kSaved) != std::string::npos, text.c_str());
        QCOMPARE(d->Rollout().ChosenCount(), size_t(2));
        // The inventory keeps their addresses: nothing new to show, and the
        // export below gives them back.
        QCOMPARE(Cell(*d, kA, kColNew), std::string());
        QCOMPARE(Cell(*d, kC, kColNew), std::string());
        QCOMPARE(Cell(*d, kA, kColState), LoadString(5306));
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

    // After a run the list comes from a new sweep: each device at the
    // address it has now, its outcome, no new address where nothing will
    // change, Apply ready again. Rows wait as "Queued" until they start.
    // The same choice applied again keeps the numbers of the devices it
    // saved (a device's own address is not in use against itself) and
    // sends them nothing; Refresh ends in the list, never "Searching...".
    void stateAfterRun() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4),
                          RigDevice(kC, "127.0.0.33", 4), RigDevice(kD, "127.0.0.34", 4)});
        f.Set("fleet.list_max_age_s", "86400");  // no sweep between the choice and the run
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        ToggleByKeyboard(*d, kA);
        ToggleByKeyboard(*d, kC);
        TypeStart(*d, "127.0.0.41");
        QCOMPARE(Cell(*d, kA, kColNew), std::string("127.0.0.41"));
        Press(*d, IDC_MORE_APPLY);
        QVERIFY(d->IsRunning());
        for (const std::string& mac : {kA, kC}) QCOMPARE(Cell(*d, mac, kColState), std::string("Queued"));
        QVERIFY(WaitForRunAndSweep(*d));
        Settle();
        for (const auto& [mac, ip] : {std::pair{kA, "127.0.0.41"}, std::pair{kC, "127.0.0.42"}}) {
            QCOMPARE(Cell(*d, mac, kColCurrent), std::string(ip));
            QCOMPARE(Cell(*d, mac, kColNew), std::string());
            QCOMPARE(Cell(*d, mac, kColState), std::string("Saved"));
        }
        QCOMPARE(Cell(*d, kD, kColState), std::string());
        QVERIFY(d->GetDlgItem(IDC_MORE_APPLY)->isEnabled());
        QVERIFY(d->GetDlgItem(IDC_MORE_REFRESH)->isEnabled());
        QVERIFY(ReportOf(*d).find(kA + "  127.0.0.41  -  was configured") != std::string::npos);

        // The same choice again: the same numbers, skipped as saved.
        std::map<std::string, size_t> sent;
        for (const std::string& mac : {kA, kC}) sent[mac] = f.rig.Commands(mac, "http").size();
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForRunAndSweep(*d));
        for (const std::string& mac : {kA, kC}) {
            QCOMPARE(Cell(*d, mac, kColState), std::string("Saved before with this configuration"));
            QCOMPARE(f.rig.Commands(mac, "http").size(), sent[mac]);
        }

        // Refresh after a run ends in the list.
        Click(*d, IDC_MORE_REFRESH);
        QVERIFY(kvrdrive::WaitUntil(
            [&] { return d->GetState() == CApplyMoreDlg::State::Choosing && !d->IsSearching(); }, kWaitMs));
        QCOMPARE(GetDlgItemText(d.get(), IDC_MORE_PROGRESS_TEXT), std::string("3 devices of this kind found, 2 chosen"));
        QVERIFY(d->GetDlgItem(IDC_MORE_APPLY)->isEnabled());
    }

    // A list older than [fleet] list_max_age_s is searched again before
    // anything is sent: a chosen device that moved meanwhile is shown and
    // unticked, nothing is sent to any device, and Apply asks again; then
    // the run goes on with what is chosen.
    void refreshBeforeApply() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4),
                          RigDevice(kC, "127.0.0.33", 4)});
        f.Set("fleet.list_max_age_s", "0");  // every list is too old by the time Apply is clicked
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        Click(*d, IDC_MORE_SELECT_ALL);
        Click(*d, IDC_MORE_KEEP);
        // kA moves to another address; kC stays.
        f.RestartDevices({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.35", 4),
                          RigDevice(kC, "127.0.0.33", 4)});
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(kvrdrive::WaitUntil([&] { return f.boxes.size() == 2; }, kWaitMs));
        QCOMPARE(f.boxes.front().strText, "Apply this configuration to 2 devices?\n\n" + FormatString(5331, "KVR-4"));
        QCOMPARE(f.boxes.back().strText, FormatString(5342, 1));
        QVERIFY(d->GetState() == CApplyMoreDlg::State::Choosing);
        QCOMPARE(d->Rollout().ChosenCount(), size_t(1));
        QCOMPARE(Cell(*d, kA, kColCurrent), std::string("127.0.0.35"));
        QCOMPARE(Cell(*d, kA, kColState), std::string("Changed since the list was made: its address is now 127.0.0.35"));
        QCOMPARE(List(*d)->topLevelItem(d->Rollout().Find(CMacAddress(kA)))->checkState(kColMac), Qt::Unchecked);
        for (const std::string& mac : {kA, kC}) QVERIFY(f.rig.Commands(mac, "http").empty());

        // Asked again: nothing chosen changed since, the run goes.
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForRunAndSweep(*d));
        QCOMPARE(f.boxes.size(), size_t(3));
        QCOMPARE(Cell(*d, kC, kColState), std::string("Saved"));
        QVERIFY(f.rig.Commands(kA, "http").empty());
    }

    // The list is fresh, but a chosen device has moved and a device of
    // another kind has taken its old address: the run finds the device at
    // its new address and saves it there; the other device receives no
    // command and no password.
    void aMovedDeviceIsFollowedAndItsOldAddressGetsNothing() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4)});
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        ToggleByKeyboard(*d, kA);
        TypeStart(*d, "127.0.0.61");
        QCOMPARE(Cell(*d, kA, kColNew), std::string("127.0.0.61"));
        f.RestartDevices({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.35", 4),
                          RigDevice(kSolo, "127.0.0.31", 1)});
        Click(*d, IDC_MORE_APPLY);
        QVERIFY(WaitForRunAndSweep(*d));
        QCOMPARE(Cell(*d, kA, kColState), std::string("Saved"));
        QCOMPARE(Cell(*d, kA, kColCurrent), std::string("127.0.0.61"));
        QVERIFY(!f.rig.Commands(kA, "http").empty());
        QVERIFY(f.rig.Commands(kSolo, "http").empty());
        QVERIFY(f.rig.Commands(kSolo, "qlnx").empty());
        const std::string report = d->ReportText();
        QVERIFY2(report.find("127.0.0.35") != std::string::npos, report.c_str());  // the log says where it was found
    }

    // Importing a table: read on a worker thread, faults listed in a
    // window that scrolls and can be selected (never a message box taller
    // than the screen), a table of more rows than [fleet] max_table_rows
    // refused at once with the number, and a failed import leaving the
    // choice as it was.
    void importWindow_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("box");     // the message box's text ("" none); %1 the table's path
        QTest::addColumn<QStringList>("shown");  // texts in the window (none: no window)
        QTest::addColumn<QStringList>("chosen");  // the choice after it
        QTest::addColumn<int>("nLimit");          // [fleet] max_table_rows (0: the default)
        const QString header = "mac,ip,hostname,password,web_password\n";
        const QString a = QString::fromStdString(kA), c = QString::fromStdString(kC), d = QString::fromStdString(kD);
        QString faults = header + c + ",127.0.0.53,,,\n";
        for (int i = 0; i < 9; ++i) faults += QString("00:80:C2:00:27:%1,127.0.1.%2,,,\n").arg(i, 2, 10, QChar('0')).arg(i + 1);
        faults += a + ",127.0.0.300,,,\n";
        QTest::newRow("rows with faults") << faults << QString() << QStringList{"1 devices were taken from the table.", "t.csv:12:", "00:80:C2:00:27:08"}
                                          << QStringList{c} << 0;
        QTest::newRow("passwords of its own")
            << header + c + ",127.0.0.53,,pw1,pw2\n" + d + ",127.0.0.54,,,pw3\n" << QString() << QStringList{}
            << QStringList{c, d} << 0;
        QTest::newRow("nothing to take")
            << header + "00:80:C2:00:27:01,127.0.0.53,,,\n" << QString()
            << QStringList{"Nothing of the table could be taken; the choice is as it was.", "00:80:C2:00:27:01"}
            << QStringList{a} << 0;
        QTest::newRow("too many rows")
            << header + c + ",127.0.0.53,,,\n" + d + ",127.0.0.54,,,\n\n\"\"\n" + a + ",127.0.0.55,,,\n"
                   + "00:80:C2:00:27:01,127.0.0.56,,,\n"
            << QString("The table %1 has 4 rows; at most 3 rows are read at once (the setting [fleet] max_table_rows).")
            << QStringList{} << QStringList{a} << 3;
        QTest::newRow("unreadable") << QString("<missing>") << QString("Failed to read %1.\n\n") << QStringList{}
                                    << QStringList{a} << 0;
    }
    void importWindow() {
        QFETCH(QString, table);
        QFETCH(QString, box);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, chosen);
        QFETCH(int, nLimit);
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4),
                          RigDevice(kC, "127.0.0.33", 4), RigDevice(kD, "127.0.0.34", 4)});
        if (nLimit > 0) f.Set("fleet.max_table_rows", std::to_string(nLimit));
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        ToggleByKeyboard(*d, kA);
        const std::string path =
            table == "<missing>" ? f.dir + "/missing.csv" : WriteTable(f, "t.csv", table.toStdString());
        f.fileAnswers["open"] = path;
        std::string text;
        CModalAnswer<CImportFaultsDlg> window([&](CImportFaultsDlg* w) {
            text = w->GetText();
            auto* edit = qobject_cast<QPlainTextEdit*>(w->GetDlgItem(IDC_DIAGNOSIS_TEXT));
            QVERIFY(edit);
            QVERIFY(edit->isReadOnly());
            QVERIFY(edit->textInteractionFlags() & Qt::TextSelectableByKeyboard);
            QVERIFY(edit->textInteractionFlags() & Qt::TextSelectableByMouse);
            QVERIFY(w->height() <= w->screen()->availableGeometry().height());
            const QStringList unnamed = UnnamedControls(w);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
            QTest::keyClick(w, Qt::Key_Escape);
        });
        Press(*d, IDC_MORE_IMPORT);
        QVERIFY(kvrdrive::WaitUntil([&] { return !d->IsImporting() && !d->ImportReading(); }, kWaitMs));
        if (!shown.isEmpty()) QVERIFY(kvrdrive::WaitUntil([&] { return window.Answered() == 1; }, kWaitMs));
        Settle();
        QCOMPARE(window.Answered(), shown.isEmpty() ? 0 : 1);
        for (const QString& part : shown) QVERIFY2(text.find(part.toStdString()) != std::string::npos, text.c_str());
        if (box.isEmpty()) {
            QVERIFY(f.boxes.empty());
        } else {
            QCOMPARE(f.boxes.size(), size_t(1));
            const std::string expected = box.arg(QString::fromStdString(path)).toStdString();
            QVERIFY2(f.boxes.front().strText.rfind(expected, 0) == 0, f.boxes.front().strText.c_str());
        }
        QStringList now;
        for (const auto& c : d->Rollout().Candidates())
            if (c.bChosen) now << QString::fromStdString(c.MacText());
        QCOMPARE(now, chosen);
        if (QTest::currentDataTag() == QString("passwords of its own"))
            QCOMPARE(GetDlgItemText(d.get(), IDC_MORE_PROGRESS_TEXT),
                     std::string("3 devices of this kind found, 2 chosen; 2 rows bring their own passwords."));
    }

    // Cancel while a table is read: the choice stays, and what the reading
    // brings afterwards is not taken.
    void importCancelled() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4),
                          RigDevice(kC, "127.0.0.33", 4)});
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        ToggleByKeyboard(*d, kA);
        f.fileAnswers["open"] = WriteTable(f, "t.csv", "mac,ip\n" + kC + ",127.0.0.53\n");
        Press(*d, IDC_MORE_IMPORT);
        QProgressDialog* progress = d->ImportProgress();
        QVERIFY(progress);
        QCOMPARE(progress->labelText(), QString("Reading the table..."));
        QVERIFY(!d->GetDlgItem(IDC_MORE_APPLY)->isEnabled());
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QString("Cancel"));
        cancel->click();
        QVERIFY(!d->IsImporting());
        QVERIFY(kvrdrive::WaitUntil([&] { return !d->ImportReading(); }, kWaitMs));
        Settle();
        QCOMPARE(d->Rollout().ChosenCount(), size_t(1));
        QCOMPARE(d->Rollout().Candidates()[size_t(d->Rollout().Find(CMacAddress(kA)))].bChosen, true);
        QCOMPARE(GetCheckedRadioIndex(d.get(), IDC_MORE_KEEP), 1);
        QVERIFY(f.boxes.empty());
    }

    // Enter in a text field finishes the typing and never starts a run;
    // the mnemonics of the labels move the focus to their controls.
    void enterAndMnemonics() {
        RolloutFixture f({RigDevice(kSaved, "127.0.0.24", 4), RigDevice(kA, "127.0.0.31", 4)});
        auto saved = f.Saved();
        auto d = OpenDialog(*saved);
        QVERIFY(WaitForState(*d, CApplyMoreDlg::State::Choosing));
        ToggleByKeyboard(*d, kA);
        TypePattern(*d, "till-{n}");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        TypeStart(*d, "127.0.0.41");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Settle();
        QVERIFY(f.boxes.empty());
        QVERIFY(d->GetState() == CApplyMoreDlg::State::Choosing);
        QVERIFY(f.rig.Commands(kA, "http").empty());

        QTest::keyClick(d.get(), Qt::Key_P, Qt::AltModifier);
        Settle();
        QCOMPARE(QApplication::focusWidget(), d->GetDlgItem(IDC_MORE_PATTERN));
        QTest::keyClick(d.get(), Qt::Key_D, Qt::AltModifier);
        Settle();
        QCOMPARE(QApplication::focusWidget(), d->GetDlgItem(IDC_MORE_LIST));
        QCOMPARE(List(*d)->accessibleName(), QString("Devices:"));
        QCOMPARE(d->GetDlgItem(IDC_MORE_PATTERN)->accessibleName(), QString("Pattern:"));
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
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes.back().strText, "Apply this configuration to 2 devices?\n\n" + FormatString(5331, "KVR-4"));
        QVERIFY(d->IsRunning() || d->GetState() == CApplyMoreDlg::State::Done);
        QVERIFY(WaitForRunAndSweep(*d));
        QCOMPARE(Cell(*d, kA, kColState), std::string("Saved"));
        item = list->topLevelItem(0);  // the list was filled again after the run
        QCOMPARE(item->data(kColState, Qt::AccessibleTextRole).toString(), QString("Saved"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Settle();
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(IDCANCEL));
    }
};

// The process that a test kills: the dialog on the rig's saved device,
// every listed device chosen with its address kept, Apply; then it runs
// until it is killed. KVR_APPLY_MORE_CHILD names the test's folder.
int RunChildThatIsKilled(int argc, char** argv) {
    QApplication app(argc, argv);
    CSettings settings = SaveRig::Settings();
    settings.raw["timing.wait_for_device_s"] = "3";
    settings.raw["fleet.jobs"] = "2";
    settings.strWebDefaultPassword = settings.strFactoryPassword;
    SetAppSettings(settings);
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    SetHelpHook([](int) { return true; });
    CQlnxClient finder(settings);
    std::unique_ptr<CDeviceData> saved;
    try {
        saved = SaveRig::MakeDevice(finder, kSaved, "127.0.0.24");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 3;
    }
    auto d = std::make_unique<CApplyMoreDlg>(*saved, AppSettings());
    d->Create();
    d->show();
    if (!WaitForState(*d, CApplyMoreDlg::State::Choosing)) return 4;
    Click(*d, IDC_MORE_SELECT_ALL);
    Click(*d, IDC_MORE_KEEP);
    Click(*d, IDC_MORE_APPLY);
    std::fprintf(stdout, "applying %s\n", d->ResultsPath().c_str());
    std::fflush(stdout);
    return app.exec();
}

int main(int argc, char** argv) {
    if (std::getenv("KVR_APPLY_MORE_CHILD")) return RunChildThatIsKilled(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ApplyMoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "apply_more_test.moc"
