#pragma once
// One wizard per desktop session: a lock file and a local socket, both
// named by the instance identifier, in a folder only this user can write
// ($XDG_RUNTIME_DIR, else TMPDIR/kvrwiz-UID, made with mode 0700; both are
// checked). Only a socket of this user's own is spoken to or listened to.
#include <memory>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/system/instance_message.h"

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

// Directory of the lock file and the socket; empty, with the reason in
// `pProblem`, when no folder of this user's own can be had.
QString InstanceDirectory(std::string* pProblem = nullptr);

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
    // Why the last PostInstanceMessage refused the socket it found (another
    // user's); empty when it did not.
    const std::string& Refusal() const { return m_strRefusal; }
    // Why there is no instance folder; empty when there is one.
    const std::string& Problem() const { return m_strProblem; }

    QString LockPath() const;
    QString SocketPath() const;

signals:
    // A later start asked this instance to come forward; `file` is its
    // file argument or empty.
    void anotherInstance(const QString& file);

private:
    void OnNewConnection();

    std::string m_strId;
    QString m_strDir;
    std::string m_strProblem;
    std::string m_strRefusal;
    std::unique_ptr<QLockFile> m_pLock;
    std::unique_ptr<QLocalServer> m_pServer;
};

}  // namespace kvr
