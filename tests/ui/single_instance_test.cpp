// Two real kvrwiz processes (offscreen): a second start hands over to the
// first and ends; print and other shell commands run a wizard of their own;
// an instance folder or socket planted by another user is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kStartWaitMs = 60000;  // generous: sanitizer builds start slowly

QProcessEnvironment Environment(const QString& runtimeDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.insert("KVR_TRACE_INSTANCE", "1");
    env.insert("KVR_CONFIG", runtimeDir + "/none.conf");
    env.remove("KVR_AUTOCLOSE_MS");
    env.remove("KVR_BENCH_STARTUP");
    return env;
}

bool WaitForText(QProcess& process, QByteArray& seen, const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < kStartWaitMs) {
        process.waitForReadyRead(200);
        seen += process.readAllStandardError();
        if (process.state() == QProcess::NotRunning) {
            seen += process.readAllStandardError();
            break;
        }
    }
    return seen.contains(text);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_first.setProcessEnvironment(Environment(m_dir.path()));
        m_first.start(KVRWIZ_PATH, {});
        QVERIFY(m_first.waitForStarted());
        // The first instance listens once its socket exists.
        QElapsedTimer timer;
        timer.start();
        const QString socket = m_dir.path() + "/kvrwiz-{7DF4DBD0-AB74-40DE-892C-BC00C86F6AD7}.sock";
        while (!QFile::exists(socket) && timer.elapsed() < kStartWaitMs) QTest::qWait(50);
        QVERIFY(QFile::exists(socket));
    }

    void cleanupTestCase() {
        m_first.kill();
        m_first.waitForFinished();
    }

    void secondStartHandsOver_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain start") << QStringList{} << "";
        QTest::newRow("a file") << QStringList{"/debug", "notes.txt"} << "notes.txt";
        QTest::newRow("banner option is not looked at") << QStringList{"/?"} << "";
    }
    void secondStartHandsOver() {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QProcess second;
        second.setProcessEnvironment(Environment(m_dir.path()));
        second.start(KVRWIZ_PATH, args);
        QVERIFY(second.waitForFinished(kStartWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray());  // nothing shown or printed
        const QByteArray expected = "kvrwiz: another instance started (file \"" + file.toUtf8() + "\")";
        QVERIFY2(WaitForText(m_first, m_seen, expected), m_seen.constData());
        m_seen.clear();
        QCOMPARE(m_first.state(), QProcess::Running);
    }

    void printCommandRunsItsOwnWizard() {
        QProcess second;
        QProcessEnvironment env = Environment(m_dir.path());
        env.insert("KVR_BENCH_STARTUP", "1");  // ends once its first page is shown
        second.setProcessEnvironment(env);
        second.start(KVRWIZ_PATH, {"/p", "notes.txt"});
        QVERIFY(second.waitForFinished(kStartWaitMs));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("kvrwiz-startup"));
        m_first.waitForReadyRead(300);
        m_seen += m_first.readAllStandardError();
        QVERIFY2(!m_seen.contains("another instance"), m_seen.constData());
    }

    // Words that Qt takes as its own options are, for the wizard, arguments
    // that are no options: the banner is printed and nothing is shown.
    void toolkitOptionsPrintTheBanner_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("-reverse") << QStringList{"-reverse"};
        QTest::newRow("-style Fusion") << QStringList{"-style", "Fusion"};
    }
    void toolkitOptionsPrintTheBanner() {
        QFETCH(QStringList, args);
        QTemporaryDir alone;  // no running instance to hand over to
        QVERIFY(alone.isValid());
        QProcess wizard;
        wizard.setProcessEnvironment(Environment(alone.path()));
        wizard.start(KVRWIZ_PATH, args);
        QVERIFY(wizard.waitForFinished(kStartWaitMs));
        QCOMPARE(wizard.exitCode(), 0);
        QVERIFY(wizard.readAllStandardOutput().contains("KVR Device Setup Wizard\nVersion 1.0.2.0\n"));
    }

    // Every case that prints the banner ends before it needs a display: run
    // with no display at all.
    void bannerWithoutADisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("/?") << QStringList{"/?"};
        QTest::newRow("/debug /?") << QStringList{"/debug", "/?"};
        QTest::newRow("a word") << QStringList{"word"};
        QTest::newRow("-x") << QStringList{"-x"};
    }
    void bannerWithoutADisplay() {
        QFETCH(QStringList, args);
        QTemporaryDir alone;
        QVERIFY(alone.isValid());
        QProcess wizard;
        StartWithoutADisplay(wizard, alone.path(), args);
        QVERIFY(wizard.waitForFinished(kStartWaitMs));
        QCOMPARE(wizard.exitStatus(), QProcess::NormalExit);
        QCOMPARE(wizard.exitCode(), 0);
        const QByteArray out = wizard.readAllStandardOutput();
        QVERIFY2(out.startsWith("\nKVR Device Setup Wizard\nVersion 1.0.2.0\n"), out.constData());
        QCOMPARE(out.count('\n'), 4);  // the copyright line ends it
        QCOMPARE(wizard.readAllStandardError(), QByteArray());
    }

    // A first start without any display says so and ends, instead of
    // Qt's platform-plugin abort.
    void firstStartWithoutADisplayExplains() {
        QTemporaryDir alone;
        QVERIFY(alone.isValid());
        QProcess wizard;
        StartWithoutADisplay(wizard, alone.path(), {});
        QVERIFY(wizard.waitForFinished(kStartWaitMs));
        QCOMPARE(wizard.exitStatus(), QProcess::NormalExit);
        QCOMPARE(wizard.exitCode(), 1);
        const QByteArray err = wizard.readAllStandardError();
        QVERIFY2(err.startsWith("kvrwiz: no display to open the wizard on"), err.constData());
    }

    // A second start without a display still hands over to the first.
    void secondStartWithoutADisplayHandsOver() {
        QProcess second;
        StartWithoutADisplay(second, m_dir.path(), {});
        QVERIFY(second.waitForFinished(kStartWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(WaitForText(m_first, m_seen, "kvrwiz: another instance started (file \"\")"), m_seen.constData());
        m_seen.clear();
    }

    // Another local user (uid 65534) plants the instance folder, the lock and
    // a listening socket where the wizard would look for them. The wizard
    // refuses them, says so and runs a wizard of its own; the squatter gets
    // nothing.
    void squattedInstanceFolderIsRefused_data() {
        QTest::addColumn<bool>("viaRuntimeDir");
        QTest::newRow("TMPDIR/kvrwiz-UID of another user") << false;
        QTest::newRow("XDG_RUNTIME_DIR of another user") << true;
    }
    void squattedInstanceFolderIsRefused() {
        QFETCH(bool, viaRuntimeDir);
        // The system's own python3: one of root's own (a shim in its home) may be closed to another user.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty() || !QFile::exists("/usr/bin/python3"))
            QSKIP("needs root, setpriv and /usr/bin/python3 to act as another user");
        QTemporaryDir shared;  // a sticky folder everyone may write, as /tmp
        QVERIFY(shared.isValid());
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const QString squatted = shared.path() + (viaRuntimeDir ? "/runtime" : "/kvrwiz-0");
        const char* script =
            "import os, socket, sys\n"
            "d = sys.argv[1]\n"
            "os.mkdir(d); os.chmod(d, 0o777)\n"
            "name = d + '/kvrwiz-{7DF4DBD0-AB74-40DE-892C-BC00C86F6AD7}'\n"
            "open(name + '.lock', 'w').write('%d\\nkvrwiz\\n\\n' % os.getpid())\n"
            "s = socket.socket(socket.AF_UNIX); s.bind(name + '.sock'); os.chmod(name + '.sock', 0o777); s.listen()\n"
            "print('ready', flush=True)\n"
            "c, _ = s.accept(); print('got', c.recv(65536), flush=True)\n";
        QProcess squatter;
        squatter.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script, squatted});
        QVERIFY(squatter.waitForStarted());
        QByteArray heard;
        QVERIFY2(WaitForOutput(squatter, heard, "ready"), heard.constData());

        QProcessEnvironment env = Environment(shared.path());
        env.insert("TMPDIR", shared.path());
        if (viaRuntimeDir) env.insert("XDG_RUNTIME_DIR", squatted);
        else env.remove("XDG_RUNTIME_DIR");
        env.insert("KVR_BENCH_STARTUP", "1");  // ends once its first page is shown
        QProcess wizard;
        wizard.setProcessEnvironment(env);
        wizard.start(KVRWIZ_PATH, {});
        QVERIFY(wizard.waitForFinished(kStartWaitMs));
        const QByteArray err = wizard.readAllStandardError();
        QCOMPARE(wizard.exitCode(), 0);
        QVERIFY2(err.contains("kvrwiz-startup"), err.constData());  // a wizard of its own
        if (!viaRuntimeDir) QVERIFY2(err.contains("belongs to another user (uid 65534)"), err.constData());
        squatter.waitForReadyRead(500);
        heard += squatter.readAllStandardOutput();
        QVERIFY2(!heard.contains("got"), heard.constData());
        squatter.kill();
        squatter.waitForFinished();
    }

private:
    static bool WaitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text) {
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(text) && timer.elapsed() < kStartWaitMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            seen += process.readAllStandardOutput() + process.readAllStandardError();
        }
        return seen.contains(text);
    }

    // Starts kvrwiz with the instance folder `dir` and no display at all.
    static void StartWithoutADisplay(QProcess& wizard, const QString& dir, const QStringList& args) {
        QProcessEnvironment env = Environment(dir);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        wizard.setProcessEnvironment(env);
        wizard.start(KVRWIZ_PATH, args);
    }

    QTemporaryDir m_dir;
    QProcess m_first;
    QByteArray m_seen;
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
