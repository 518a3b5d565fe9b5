#pragma once
// "Use a Port from This PC" (template 196): the ports of the device just
// saved that a program on this PC can use as serial ports (Telnet with
// RFC 2217 and TCP server), each with its service, the serial port kvrtty
// makes for it ($XDG_RUNTIME_DIR/kvrtty/LINK) and its state. "Start" runs
// kvrtty for the checked ports as systemd user services over D-Bus; the
// text below the list gives the command lines that do the same by hand.
// The states follow the services once a second while the window is open.
#include <string>
#include <vector>

#include <QBasicTimer>

#include "core/serial/port_services.h"
#include "core/system/user_services.h"
#include "ui/framework/dialog.h"

namespace kvr {

class CDeviceData;

inline constexpr int IDD_PORT_USE = 196;
inline constexpr int IDC_PORT_USE_LIST = 1300;
inline constexpr int IDC_PORT_USE_COMMANDS = 1301;
inline constexpr int IDC_PORT_USE_NOTE = 1302;
inline constexpr int IDC_PORT_USE_START = 1303;

class CPortUseDlg : public CDialog {
    Q_OBJECT
public:
    // `strKvrtty`: the program to run (empty: serial::FindKvrtty()).
    explicit CPortUseDlg(const CDeviceData& device, QWidget* pParent = nullptr, std::string strKvrtty = {});
    ~CPortUseDlg() override;

    // The ports listed, in list order.
    const std::vector<serial::PortService>& Services() const { return m_services; }
    // The command lines shown, one per checked port.
    std::string CommandText() const;
    // Starts the checked ports' services (what "Start" does).
    void StartChecked();
    // Reads every started service's state again (what the timer does).
    void UpdateStates();

protected:
    bool OnInitDialog() override;
    void OnCommand(int nId) override;
    LRESULT OnNotify(const CNotify& notify) override;
    void timerEvent(QTimerEvent* pEvent) override;

private:
    void ShowCommands();
    void SetState(int nRow, const std::string& text);
    bool IsChecked(int nRow) const;

    std::vector<serial::PortService> m_services;
    std::vector<bool> m_started;
    std::string m_strKvrtty;
    CUserServices m_userServices;
    QBasicTimer m_timer;
    bool m_bFilling = false;
};

}  // namespace kvr
