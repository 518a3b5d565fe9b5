/*
 * Decides by a lock file which process of an identifier is the first, and passes the file argument
 * of later starts to it. A start calls IsAnotherInstanceRunning() before anything else; on false
 * it calls Listen(), on true PostInstanceMessage(). The message crosses a local socket as two
 * lines, is checked in OnNewConnection() and comes out as the anotherInstance signal. Both sides
 * must use the same identifier and directory, because the lock and socket paths are made from
 * them. ParseShellCommand() stands apart and touches neither.
 */
#include "platform/system/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace kvr {

namespace {

// The newline belongs to the constant: readLine() keeps it, and the greeting is compared as a
// whole line.
constexpr char kGreeting[] = "kvrwiz-instance 1\n";
constexpr int kSocketWaitMs = 2000;
constexpr qint64 kMaxMessage = 64 * 1024;

bool SameNoCase(const std::string& a, const char* b) { return QString::fromStdString(a).compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

ShellCommandInfo ParseShellCommand(const std::vector<std::string>& args) {
    ShellCommandInfo info;
    for (const std::string& arg : args) {
        if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
            const std::string flag = arg.substr(1);
            if (SameNoCase(flag, "pt")) info.nShellCommand = ShellCommand::FilePrintTo;
            else if (SameNoCase(flag, "p")) info.nShellCommand = ShellCommand::FilePrint;
            else if (SameNoCase(flag, "Unregister") || SameNoCase(flag, "Unregserver"))
                info.nShellCommand = ShellCommand::AppUnregister;
            else if (SameNoCase(flag, "dde")) info.nShellCommand = ShellCommand::FileDDE;
            else if (SameNoCase(flag, "Embedding")) info.nShellCommand = ShellCommand::RunEmbedded;
            else if (SameNoCase(flag, "Automation")) info.nShellCommand = ShellCommand::RunAutomated;
        } else if (info.strFileName.empty()) {
            info.strFileName = arg;
        }
    }
    // A file turns only the default command into FileOpen, so a switch wins in either order: "-p
    // a.txt" stays FilePrint with the file a.txt.
    if (info.nShellCommand == ShellCommand::FileNew && !info.strFileName.empty())
        info.nShellCommand = ShellCommand::FileOpen;
    return info;
}

QString InstanceDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) return QString::fromLocal8Bit(runtime);
    return QDir::tempPath();
}

CSingleInstance::CSingleInstance(const std::string& strId) : m_strId(strId) {}

CSingleInstance::~CSingleInstance() {
    if (m_pServer) m_pServer->close();
}

QString CSingleInstance::LockPath() const {
    return InstanceDirectory() + QStringLiteral("/kvrwiz-%1.lock").arg(QString::fromStdString(m_strId));
}

QString CSingleInstance::SocketPath() const {
    return InstanceDirectory() + QStringLiteral("/kvrwiz-%1.sock").arg(QString::fromStdString(m_strId));
}

bool CSingleInstance::IsAnotherInstanceRunning() {
    // The lock is kept for the whole life of the process; a lock left
    // behind by a process that died is taken over.
    m_pLock = std::make_unique<QLockFile>(LockPath());
    // Zero turns off the age test. With QLockFile's default of 30 seconds, a later start could
    // take the lock from an instance that is still running.
    m_pLock->setStaleLockTime(0);
    if (m_pLock->tryLock(0)) return false;
    const bool bRunning = m_pLock->error() == QLockFile::LockFailedError;
    m_pLock.reset();
    return bRunning;
}

// Call it only after IsAnotherInstanceRunning() returned false: removeServer() would also take the
// socket path away from a live instance.
bool CSingleInstance::Listen() {
    m_pServer = std::make_unique<QLocalServer>();
    // Limits the socket to the same user; it has to be set before listen() to have an effect.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(SocketPath());  // left over from a process that died
    if (!m_pServer->listen(SocketPath())) return false;
    connect(m_pServer.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return true;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        // The deletion is deferred because the handler below can disconnect the socket while it is
        // still using it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One message: the greeting line, then the file argument line.
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            // Data may arrive in pieces. peek() leaves it in the buffer, so an incomplete message
            // is simply looked at again on the next readyRead.
            if (socket->peek(kMaxMessage).count('\n') < 2) return;
            const QByteArray greeting = socket->readLine();
            if (greeting != kGreeting) {
                socket->abort();
                return;
            }
            QByteArray file = socket->readLine();
            if (file.endsWith('\n')) file.chop(1);
            socket->disconnectFromServer();
            emit anotherInstance(QString::fromUtf8(file));
        });
    }
}

bool CSingleInstance::PostInstanceMessage(const std::string& strFile) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(kSocketWaitMs)) return false;
    QByteArray message(kGreeting);
    QByteArray file = QByteArray::fromStdString(strFile);
    // A newline inside the name would end the second line early.
    file.replace('\n', ' ');
    message += file + '\n';
    socket.write(message);
    // The blocking waits need no event loop. True means the bytes were written, not that the other
    // side has accepted them.
    const bool bOk = socket.waitForBytesWritten(kSocketWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kSocketWaitMs);
    return bOk;
}

}  // namespace kvr
