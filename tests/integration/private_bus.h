#pragma once
// A D-Bus daemon of the test's own (type "system" or "session"), listening
// on a socket in a folder of the test: anyone on it may own any name and
// call anything. The test points DBUS_SYSTEM_BUS_ADDRESS or
// DBUS_SESSION_BUS_ADDRESS at Address().
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test {

class CPrivateBus {
public:
    static bool Available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

    // Starts the daemon in `dir`; false when it does not come up in 4 s.
    bool Start(const std::filesystem::path& dir, const std::string& type) {
        const std::string socket = (dir / "bus").string();
        m_address = "unix:path=" + socket;
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>" << type << "</type><listen>" << m_address << "</listen>"
            << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        std::string conf = "--config-file=" + (dir / "bus.conf").string();
        char program[] = "/usr/bin/dbus-daemon";
        char nofork[] = "--nofork";
        std::vector<char*> argv = {program, conf.data(), nofork, nullptr};
        if (posix_spawn(&m_daemon, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(socket);
    }

    void Stop() {
        if (m_daemon <= 0) return;
        ::kill(m_daemon, SIGTERM);
        int status = 0;
        ::waitpid(m_daemon, &status, 0);
        m_daemon = -1;
    }
    ~CPrivateBus() { Stop(); }

    const std::string& Address() const { return m_address; }

private:
    std::string m_address;
    pid_t m_daemon = -1;
};

}  // namespace test
