#pragma once
// One wizard per desktop session: a lock file and a local socket, both
// named by the instance identifier, in the user's runtime directory
// ($XDG_RUNTIME_DIR, else the temporary directory).
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

namespace kvr {

// How a start was asked for, as the desktop's shell commands tell it.
enum class ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister, RunEmbedded, RunAutomated };

struct ShellCommandInfo {
    ShellCommand nShellCommand = ShellCommand::FileNew;
    std::string strFileName;
};

// Reads the arguments after the program name: switches begin with "/" or
// "-" ("p", "pt", "dde", "Unregister"/"Unregserver", "Embedding",
// "Automation", any letter case); the first other argument is the file.
ShellCommandInfo ParseShellCommand(const std::vector<std::string>& args);

// Directory of the lock file and the socket.
QString InstanceDirectory();

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CSingleInstance(const std::string& strId);
    ~CSingleInstance() override;

    // Takes the lock; true when another instance holds it already. A lock
    // that cannot be taken for any other reason counts as no instance.
    bool IsAnotherInstanceRunning();
    // First instance: accepts the messages of later starts.
    bool Listen();
    // Later start: hands the file argument (may be empty) to the running
    // instance; false when it could not be reached.
    bool PostInstanceMessage(const std::string& strFile);

    QString LockPath() const;
    QString SocketPath() const;

signals:
    // A later start asked this instance to come forward; `file` is its
    // file argument or empty.
    void anotherInstance(const QString& file);

private:
    void OnNewConnection();

    std::string m_strId;
    std::unique_ptr<QLockFile> m_pLock;
    std::unique_ptr<QLocalServer> m_pServer;
};

}  // namespace kvr
