/*
 * Lets the first start of a program own a lock and a local socket, so that a later start can pass
 * its file argument over and leave the work to it. A start first tries the lock; the one that gets
 * it listens, and one that finds it taken posts a message instead. Both ends compare the other
 * process's user id with their own before any message is read or written. When no private folder
 * can be had, all three steps return false. The argument parser stands apart and touches none of
 * this state.
 */
#include "ui/system/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/safe_files.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace kvr {

namespace {

constexpr int kSocketWaitMs = 2000;

// The user id of the process at the other end of a local socket.
uid_t PeerUid(QLocalSocket* socket) {
    ucred cred {};
    socklen_t len = sizeof cred;
    // When the query fails, the result is an id that no real user has, so the callers' comparison
    // with their own id fails too.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return uid_t(-1);
    return cred.uid;
}

bool SameNoCase(const std::string& a, const char* b) { return QString::fromStdString(a).compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

// The last known switch wins, unknown switches are ignored, and a lone "-" or "/" counts as a file
// name. So "-p a.txt" gives FilePrint with a.txt.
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
    // Decided after the loop, so that a switch found on either side of the file name keeps its
    // meaning; a file with no known switch means open.
    if (info.nShellCommand == ShellCommand::FileNew && !info.strFileName.empty())
        info.nShellCommand = ShellCommand::FileOpen;
    return info;
}

QString InstanceDirectory(std::string* pProblem) {
    // $XDG_RUNTIME_DIR when it is this user's private folder; else a folder
    // of this user's own under the temporary folder, made with mode 0700 and
    // checked: another user must not be able to plant the lock or the socket.
    std::string problem;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (IsPrivateFolder(runtime.toStdString(), problem)) return QString::fromLocal8Bit(runtime);
        problem = "XDG_RUNTIME_DIR: " + problem;
    }
    const std::string own = QDir::tempPath().toStdString() + "/kvrwiz-" + std::to_string(::geteuid());
    std::string ownProblem;
    if (MakePrivateFolder(own, ownProblem)) return QString::fromStdString(own);
    // Reports both failures when the runtime folder was set but refused, since either one could be
    // put right.
    if (pProblem) *pProblem = problem.empty() ? ownProblem : problem + "; " + ownProblem;
    return QString();
}

CSingleInstance::CSingleInstance(const std::string& strId) : m_strId(strId) {
    m_strDir = InstanceDirectory(&m_strProblem);
}

CSingleInstance::~CSingleInstance() {
    // Members are destroyed in reverse order, so the server goes before the lock is released. The
    // next owner of the lock therefore cannot have its new socket removed by this one's shutdown.
    if (m_pServer) m_pServer->close();
}

QString CSingleInstance::LockPath() const {
    return m_strDir + QStringLiteral("/kvrwiz-%1.lock").arg(QString::fromStdString(m_strId));
}

QString CSingleInstance::SocketPath() const {
    return m_strDir + QStringLiteral("/kvrwiz-%1.sock").arg(QString::fromStdString(m_strId));
}

bool CSingleInstance::IsAnotherInstanceRunning() {
    if (m_strDir.isEmpty()) return false;  // no safe folder: this start is on its own
    // The lock is kept for the whole life of the process; a lock left
    // behind by a process that died is taken over.
    m_pLock = std::make_unique<QLockFile>(LockPath());
    // Zero turns off expiry by age; otherwise a lock held for long by a living process could be
    // taken for a stale one.
    m_pLock->setStaleLockTime(0);
    if (m_pLock->tryLock(0)) return false;
    // Read before the reset below destroys the lock object. Other errors, such as a folder that
    // cannot be written, do not count as a running instance.
    const bool bRunning = m_pLock->error() == QLockFile::LockFailedError;
    m_pLock.reset();
    return bRunning;
}

bool CSingleInstance::Listen() {
    if (m_strDir.isEmpty()) return false;
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    // Call this only while holding the lock: the removal would also take away the socket of an
    // instance that is still running. Without it, a leftover socket file would make listen fail.
    QLocalServer::removeServer(SocketPath());  // left over from a process that died
    if (!m_pServer->listen(SocketPath())) return false;
    connect(m_pServer.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return true;
}

void CSingleInstance::OnNewConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only this user's own processes may hand a start over.
        if (PeerUid(socket) != ::geteuid()) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            InstanceMessage result = InstanceMessage::Incomplete;
            // Peeking leaves the bytes in the buffer, so a message arriving in pieces is looked at
            // again from its start on each readyRead. The extra byte lets a message over the limit
            // show up as too long.
            const QByteArray seen = socket->peek(kMaxInstanceMessage + 1);
            const std::string file = InstanceMessageFile(std::string_view(seen.constData(), std::size_t(seen.size())), result);
            if (result == InstanceMessage::Incomplete) return;
            if (result == InstanceMessage::Bad) {
                socket->abort();
                return;
            }
            // Empties the buffer so that the same message is not handled twice.
            socket->readAll();
            socket->disconnectFromServer();
            emit anotherInstance(QString::fromUtf8(file.data(), qsizetype(file.size())));
        });
    }
}

bool CSingleInstance::PostInstanceMessage(const std::string& strFile) {
    m_strRefusal.clear();
    if (m_strDir.isEmpty()) return false;
    const QString path = SocketPath();
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused as not being a socket. A missing
    // path passes this test and fails at the connection instead, leaving the refusal text empty.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())) {
        m_strRefusal = path.toStdString() + (S_ISSOCK(st.st_mode) ? " belongs to another user (uid " +
                                                                        std::to_string(st.st_uid) + ")"
                                                                  : " is not a socket");
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kSocketWaitMs)) return false;
    // The file's owner tells who created the socket; this tells who is answering on it.
    if (const uid_t peer = PeerUid(&socket); peer != ::geteuid()) {
        m_strRefusal = path.toStdString() + " is served by another user (uid " + std::to_string(peer) + ")";
        socket.abort();
        return false;
    }
    QByteArray message(kInstanceGreeting);
    QByteArray file = QByteArray::fromStdString(strFile);
    // A newline ends the message, so one inside the name would cut it short: "a\nb" is sent as "a
    // b".
    file.replace('\n', ' ');
    message += file + '\n';
    socket.write(message);
    // Success means the bytes were written to the socket, not that the other instance has acted on
    // them.
    const bool bOk = socket.waitForBytesWritten(kSocketWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kSocketWaitMs);
    return bOk;
}

}  // namespace kvr
