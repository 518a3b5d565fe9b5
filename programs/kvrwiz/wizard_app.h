#pragma once
// The application object of the wizard: one instance per desktop session,
// the command-line options, the modal wizard sheet, and the device
// configurations of the run.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/config/device_data.h"
#include "ui/shell/app_services.h"

namespace kvr {

class CSingleInstance;
class CWizardSheet;

// Identifier of the wizard's single-instance lock and socket.
inline constexpr const char* kInstanceId = "{7DF4DBD0-AB74-40DE-892C-BC00C86F6AD7}";

// Application base with the single-instance protocol.
class CWinAppEx : public QObject {
    Q_OBJECT
public:
    CWinAppEx();
    ~CWinAppEx() override;

    // True: this instance may go on starting. False: a running instance was
    // told (or could not be reached) and this one must end. `args` are the
    // arguments after the program name. Needs no display (nor an
    // application object).
    virtual bool EnforceSingleInstance(const char* pszId, const std::vector<std::string>& args);
    // First instance, once the application object exists: accept the
    // messages of later starts.
    void ListenForOtherInstances();
    // A later start asked this instance to come forward.
    virtual bool OnAnotherInstance(const QString& file);

    QPointer<QWidget> m_pMainWnd;

protected:
    std::unique_ptr<CSingleInstance> m_pInstance;
    bool m_bListening = false;
};

class CSetupWizardApp : public CWinAppEx, public IWizardAppServices {
    Q_OBJECT
public:
    CSetupWizardApp();
    ~CSetupWizardApp() override;

    // The first steps of the start-up: the single-instance check and the
    // options. False when the program must end (another instance was told,
    // or the banner was printed). Needs no display.
    bool StartUp(int argc, char** argv);
    // The start-up sequence (runs StartUp first unless that was done);
    // always false (the program ends afterwards). `started` is when the
    // program began (for the start-up measurement).
    bool InitInstance(int argc, char** argv,
                      std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

    CDeviceData* FindDeviceByMac(const CMacAddress& mac) const;
    void ShowOsHelp() override;
    std::string GetVersionText() const;
    bool OpenUrl(const std::string& url) override;

    CDeviceList m_deviceList;
    bool m_bDebug = false;

private:
    bool m_bStartedUp = false;
};

// Shows the problems met reading the settings file (a path that is not a
// readable text file, bad entries) in one message box over `pParent`; the
// wizard goes on with the defaults. Nothing when there were none.
void ReportSettingsProblems(QWidget* pParent);

// The application object of the process (null before it is constructed).
CSetupWizardApp* GetWizardApp();

}  // namespace kvr
