/*
 * Runs the wizard process from its first checks to the close of the modal sheet. StartUp comes
 * first and needs no application object: it lets this process go on or hands over to a running
 * one, then reads the options. InitInstance needs the QApplication: it listens for later starts,
 * shows settings problems and runs the sheet on the device list held here. While the sheet runs,
 * m_pMainWnd points to it, and OnAnotherInstance and ShowOsHelp reach the sheet through that
 * pointer.
 */
#include "programs/kvrwiz/wizard_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QTimer>

#include "core/common/options.h"
#include "core/common/string_table.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/framework/dialog.h"
#include "ui/shell/wizard_sheet.h"
#include "ui/system/app_settings.h"
#include "ui/system/browser.h"
#include "ui/system/os_version.h"
#include "ui/system/single_instance.h"

namespace kvr {

namespace {

CSetupWizardApp* g_pApp = nullptr;
constexpr int kAppUrlWaitMs = 5000;

// A positive number of milliseconds from the environment, else 0.
int EnvMilliseconds(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number, so "250" gives 250 but "250ms" gives 0. The cap of one day
    // (86400000) keeps the cast to int from overflowing.
    if (*end != '\0' || value <= 0 || value > 24L * 3600 * 1000) return 0;
    return int(value);
}

// Scans the process status for the VmRSS line; strtol skips the blanks after the six-character
// label and stops at the unit. Gives -1 when the file or the line is missing.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

// --- CWinAppEx ------------------------------------------------------------

CWinAppEx::CWinAppEx() = default;
CWinAppEx::~CWinAppEx() = default;

bool CWinAppEx::EnforceSingleInstance(const char* pszId, const std::vector<std::string>& args) {
    if (pszId == nullptr) return true;
    m_pInstance = std::make_unique<CSingleInstance>(pszId);
    if (!m_pInstance->Problem().empty())
        std::fprintf(stderr, "kvrwiz: no private folder for the single-instance lock (%s); this wizard runs on its own.\n",
                     m_pInstance->Problem().c_str());
    if (!m_pInstance->IsAnotherInstanceRunning()) {
        // During StartUp there is usually no application object yet, so listening waits until
        // InitInstance calls ListenForOtherInstances.
        if (QCoreApplication::instance() != nullptr) ListenForOtherInstances();
        return true;
    }
    const ShellCommandInfo info = ParseShellCommand(args);
    if (info.nShellCommand == ShellCommand::FileNew || info.nShellCommand == ShellCommand::FileOpen) {
        // The local socket needs an event dispatcher, not a display.
        static int argcCore = 1;
        // QCoreApplication keeps references to argc and argv, so both are static and outlive it.
        static char name[] = "kvrwiz";
        static char* argvCore[] = {name, nullptr};
        // Destroyed on leaving this block, whichever way it returns: Qt allows one application
        // object at a time, and main makes its QApplication later.
        std::unique_ptr<QCoreApplication> core;
        if (QCoreApplication::instance() == nullptr) core = std::make_unique<QCoreApplication>(argcCore, argvCore);
        if (!m_pInstance->PostInstanceMessage(info.strFileName) && !m_pInstance->Refusal().empty()) {
            // Never hand the arguments to another user's process: run a wizard of our own.
            std::fprintf(stderr, "kvrwiz: refusing the instance socket %s; this wizard runs on its own.\n",
                         m_pInstance->Refusal().c_str());
            m_pInstance.reset();
            return true;
        }
        // Also reached when the message could not be delivered without a refusal: this start ends
        // all the same.
        return false;
    }
    // Print and the other shell commands run a wizard of their own.
    m_pInstance.reset();
    // With m_pInstance gone, the later ListenForOtherInstances call does nothing, so this wizard
    // takes no messages from other starts.
    return true;
}

void CWinAppEx::ListenForOtherInstances() {
    // May be called twice, from EnforceSingleInstance and from InitInstance; the flag keeps the
    // signal from being connected a second time, which would run the handler twice per message.
    if (!m_pInstance || m_bListening) return;
    m_bListening = true;
    m_pInstance->Listen();
    connect(m_pInstance.get(), &CSingleInstance::anotherInstance, this,
            [this](const QString& file) { OnAnotherInstance(file); });
}

bool CWinAppEx::OnAnotherInstance(const QString& file) {
    // The wizard has no documents: the file name is not used.
    if (std::getenv("KVR_TRACE_INSTANCE") != nullptr)
        std::fprintf(stderr, "kvrwiz: another instance started (file \"%s\")\n", file.toUtf8().constData());
    if (m_pMainWnd) {
        // An open modal dialog blocks the windows behind it, so that dialog is brought forward
        // rather than the sheet. Before the sheet exists or after it closes, m_pMainWnd is null
        // and nothing is raised.
        QWidget* popup = QApplication::activeModalWidget();
        if (popup == nullptr) popup = m_pMainWnd;
        popup->raise();
        if (m_pMainWnd->isHidden()) m_pMainWnd->showNormal();
        else if (m_pMainWnd->isMinimized()) m_pMainWnd->showNormal();
        popup->raise();
        popup->activateWindow();
    }
    return true;
}

// --- CSetupWizardApp ------------------------------------------------------

CSetupWizardApp::CSetupWizardApp() {
    g_pApp = this;
    SetWizardAppServices(this);
}

CSetupWizardApp::~CSetupWizardApp() {
    // The devices go first, while g_pApp and the services pointer still lead to this object. Each
    // pointer is then cleared only if it still names this object, so a later registration
    // survives.
    m_deviceList.clear();
    if (g_pApp == this) g_pApp = nullptr;
    if (GetWizardAppServices() == this) SetWizardAppServices(nullptr);
}

CSetupWizardApp* GetWizardApp() { return g_pApp; }

bool CSetupWizardApp::StartUp(int argc, char** argv) {
    // Set before the outcome is known, so InitInstance does not repeat the instance check and the
    // option parsing.
    m_bStartedUp = true;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (!EnforceSingleInstance(kInstanceId, args)) return false;
    return ParseOptions(argc, argv, &m_bDebug);
}

bool CSetupWizardApp::InitInstance(int argc, char** argv, std::chrono::steady_clock::time_point started) {
    if (!m_bStartedUp && !StartUp(argc, argv)) return false;
    ListenForOtherInstances();
    ReportSettingsProblems(nullptr);

    CWizardSheet sheet(10, nullptr, &m_deviceList, &CreateWizardPage);
    sheet.SetDebug(m_bDebug);
    // The sheet lives on this stack frame; the pointer is set before the modal loop so that
    // messages from later starts find it, and cleared once the loop ends.
    m_pMainWnd = &sheet;

    if (const int ms = EnvMilliseconds("KVR_AUTOCLOSE_MS"); ms > 0) {
        // Ends the run as Cancel would, without asking the page.
        QTimer::singleShot(ms, &sheet, [&sheet] { sheet.done(QDialog::Rejected); });
    }
    if (std::getenv("KVR_BENCH_STARTUP") != nullptr) {
        // Measures start-up: once the first page is on screen, report the
        // time since start-up began and the resident memory, then end.
        QTimer::singleShot(0, &sheet, [&sheet, started] {
            sheet.repaint();  // the welcome page is painted before the clock stops
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "kvrwiz-startup ms=%.1f rss_kb=%ld\n", ms, ResidentKilobytes());
            sheet.done(QDialog::Rejected);
        });
    }
    sheet.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

void ReportSettingsProblems(QWidget* pParent) {
    const std::vector<std::string> problems = AppSettingsProblems();
    if (problems.empty()) return;
    MessageBoxRequest request;
    request.strCaption = std::string(LoadString(10));
    request.icon = MessageIcon::Warning;
    request.strText = "The settings file could not be used as it is:\n";
    // A broken file can hold thousands of bad lines: the first few tell enough.
    constexpr size_t kShown = 10;
    // With 12 problems, ten lines appear and then "(2 more)"; with exactly ten there is no closing
    // line.
    for (size_t i = 0; i < problems.size() && i < kShown; ++i) request.strText += "\n" + problems[i];
    if (problems.size() > kShown) request.strText += "\n(" + std::to_string(problems.size() - kShown) + " more)";
    MessageBox(pParent, request);
}

CDeviceData* CSetupWizardApp::FindDeviceByMac(const CMacAddress& mac) const { return kvr::FindDeviceByMac(m_deviceList, mac); }

void CSetupWizardApp::ShowOsHelp() {
    // On Linux: how to reach a redirected port from here.
    const int topic = ComshadeHelpTopic();
    if (topic == 0) return;
    // The cast gives null when no sheet is open, and the request is then dropped.
    if (auto* sheet = qobject_cast<CWizardSheet*>(m_pMainWnd.data())) sheet->WinHelp(uint32_t(topic), HELP_CONTEXT);
}

// The kvr:: prefix picks the free function; without it this method would call itself without end.
std::string CSetupWizardApp::GetVersionText() const { return kvr::GetVersionText(); }

bool CSetupWizardApp::OpenUrl(const std::string& url) { return kvr::OpenUrl(url, kAppUrlWaitMs); }

}  // namespace kvr
