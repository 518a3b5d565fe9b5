// Worker threads and the page: blocking hand-offs to the user-interface
// thread, SendMessage from another thread, pages that close while their
// worker waits; and the seams a test uses for what a page opens (the login
// dialog, the file-save dialog) and for the progress timer.
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "core/discovery/discovered_device.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/framework/dialog.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/ui_handoff.h"
#include "ui/framework/window_timer.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;

namespace {

constexpr unsigned WM_TEST = WM_USER + 77;

// A page with a worker of its own, as the save page has: the worker asks
// the user for a password through the page's hand-off and waits.
class CWorkerPage : public CWizardPage {
    Q_OBJECT
public:
    CWorkerPage() : CWizardPage(116) {}
    ~CWorkerPage() override {
        // The page rule: close the hand-off, then join.
        CloseHandOff();
        if (m_worker.joinable()) m_worker.join();
    }

    void StartAsking() {
        m_worker = std::thread([this] {
            const std::optional<std::string> answer = GetHandOff().Call<std::string>([this]() -> std::string {
                m_bAskedOnUiThread = QThread::currentThread() == qApp->thread();
                CConnectDlg dlg(GetSheet());
                CDiscoveredDevice record;
                dlg.SetRecord(&record);
                if (dlg.DoModal() != IDOK) return "<cancelled>";
                return dlg.GetPassword();
            });
            m_answer = answer.value_or("<closed>");
            GetHandOff().Post(WM_TEST, 1, 0);
            m_bDone = true;
        });
    }

    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override {
        if (nMessage == WM_TEST) ++m_nPosted;
        if (nMessage == WM_TIMER) m_ticks.push_back(unsigned(wParam));
        return CWizardPage::WindowProc(nMessage, wParam, lParam);
    }

    std::thread m_worker;
    std::string m_answer;
    std::atomic<bool> m_bDone{false};
    bool m_bAskedOnUiThread = false;
    int m_nPosted = 0;
    std::vector<unsigned> m_ticks;
};

// A receiver of window messages that answers with wParam * 2.
class CReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (const CWindowMessage* m = CWindowMessage::From(e)) {
            m_bOnUiThread = QThread::currentThread() == qApp->thread();
            ++m_nSeen;
            SetMessageResult(e, LRESULT(m->WParam() * 2));
            return true;
        }
        return QObject::event(e);
    }
    std::atomic<int> m_nSeen{0};
    bool m_bOnUiThread = false;
};

std::unique_ptr<CWizardSheet> MakeSheet() {
    auto sheet = std::make_unique<CWizardSheet>(10, nullptr, nullptr, [](int nType, CDeviceData*) -> std::unique_ptr<CWizardPage> {
        if (nType == PAGE_WELCOME) return std::make_unique<CWelcomePage>();
        return std::make_unique<CWorkerPage>();
    });
    sheet->ShowFirstPage();
    sheet->GetButton(ID_WIZNEXT)->click();
    QCoreApplication::processEvents();
    return sheet;
}

}  // namespace

class FrameWorkersTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        SetDialogHook({});
        SetFileDialogHook({});
        SetManualTimers(false);
    }

    void workerAsksTheUserThroughThePage() {
        // The login dialog opens on the user-interface thread; the test
        // answers it with real keys in its password field.
        int nDialogs = 0;
        SetDialogHook([&nDialogs](CDialog& dlg) {
            ++nDialogs;
            if (dlg.TemplateId() != 155) return kShowDialog;
            auto* password = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1044));
            QTest::keyClicks(password, "s3cret");
            return IDOK;
        });
        auto sheet = MakeSheet();
        auto* page = qobject_cast<CWorkerPage*>(sheet->GetActivePage());
        QVERIFY(page);
        page->StartAsking();
        QTRY_VERIFY_WITH_TIMEOUT(page->m_bDone, 60000);
        page->m_worker.join();
        QCOMPARE(page->m_answer, std::string("s3cret"));
        QVERIFY(page->m_bAskedOnUiThread);
        QCOMPARE(nDialogs, 1);
        QTRY_COMPARE(page->m_nPosted, 1);
    }

    void pageClosedWhileItsWorkerWaits_data() {
        QTest::addColumn<bool>("dialogOpen");  // the question is on screen already
        QTest::newRow("question still queued") << false;
        QTest::newRow("question on screen") << true;
    }
    void pageClosedWhileItsWorkerWaits() {
        // The page goes away (its hand-off closes) while the worker waits
        // for the user: the worker is released at once and the page's
        // destructor joins it without a deadlock.
        QFETCH(bool, dialogOpen);
        std::unique_ptr<CWizardSheet> sheet = MakeSheet();
        auto* page = qobject_cast<CWorkerPage*>(sheet->GetActivePage());
        bool bShown = false;
        bool bReleasedWhileShown = false;
        SetDialogHook([&](CDialog&) {
            bShown = true;
            // The page closes while its question is on screen: the worker
            // does not wait for the answer any more.
            page->CloseHandOff();
            bReleasedWhileShown = QTest::qWaitFor([&] { return bool(page->m_bDone); }, 60000);
            return IDCANCEL;
        });
        page->StartAsking();
        if (dialogOpen) {
            QTRY_VERIFY_WITH_TIMEOUT(bShown, 60000);
            QVERIFY(bReleasedWhileShown);
            QCOMPARE(page->m_answer, std::string("<closed>"));
            sheet.reset();
        } else {
            // Before the user-interface thread ever saw the question.
            sheet.reset();
            QCoreApplication::processEvents();
            QVERIFY(!bShown);
        }
    }

    void handOffRefusesOnceClosed() {
        CReceiver receiver;
        auto handOff = std::make_unique<CUiHandOff>(&receiver);
        // On the user-interface thread a call runs at once.
        QCOMPARE(handOff->Call<int>([] { return 7; }), std::optional<int>(7));
        std::optional<int> fromWorker;
        std::thread worker([&] { fromWorker = handOff->Call<int>([] { return 9; }); });
        QTRY_VERIFY_WITH_TIMEOUT(fromWorker.has_value(), 60000);
        worker.join();
        QCOMPARE(*fromWorker, 9);
        // Closed: a waiting worker is released and its function never runs.
        std::atomic<bool> bRan{false};
        std::atomic<bool> bReturned{false};
        std::optional<int> late = 1;
        worker = std::thread([&] {
            late = handOff->Call<int>([&] {
                bRan = true;
                return 3;
            });
            bReturned = true;
        });
        // The worker is waiting (the user-interface thread has not run its
        // question yet); closing releases it.
        handOff->Close();
        worker.join();
        QVERIFY(bReturned);
        QVERIFY(!late.has_value());
        QCoreApplication::processEvents();
        QVERIFY(!bRan);
        QVERIFY(!handOff->Post(WM_TEST));
        QVERIFY(handOff->IsClosed());
    }

    void sendMessageFromAnotherThread() {
        // With a hand-off: a blocking call, handled on the user-interface
        // thread, its result back to the sender.
        CReceiver receiver;
        std::atomic<LRESULT> result{-1};
        {
            CUiHandOff handOff(&receiver);
            std::thread worker([&] { result = SendMessage(&receiver, WM_TEST, 21, 0); });
            QTRY_VERIFY_WITH_TIMEOUT(result != -1, 60000);
            worker.join();
            QCOMPARE(LRESULT(result), LRESULT(42));
            QVERIFY(receiver.m_bOnUiThread);
        }
        // Without one: refused, never a call on the wrong thread.
        receiver.m_nSeen = 0;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SendMessage from another thread refused.*"));
        std::thread worker([&] { result = SendMessage(&receiver, WM_TEST, 21, 0); });
        worker.join();
        QCoreApplication::processEvents();
        QCOMPARE(LRESULT(result), LRESULT(0));
        QCOMPARE(int(receiver.m_nSeen), 0);
        // A page has a hand-off of its own.
        auto sheet = MakeSheet();
        auto* page = qobject_cast<CWorkerPage*>(sheet->GetActivePage());
        result = -1;
        worker = std::thread([&] { result = SendMessage(page, WM_WIZARD_SKIP, 0, 0); });
        QTRY_VERIFY_WITH_TIMEOUT(result != -1, 60000);
        worker.join();
        QCOMPARE(LRESULT(result), LRESULT(0));
    }

    void progressTimerDrivenByTheTest() {
        SetManualTimers(true);
        auto sheet = MakeSheet();
        auto* page = qobject_cast<CWorkerPage*>(sheet->GetActivePage());
        QVERIFY(!page->FireTimer(1));
        QVERIFY(page->SetTimer(1, 1000));
        QVERIFY(IsTimerSet(page, 1));
        QVERIFY(page->FireTimer(1));
        QVERIFY(page->FireTimer(1));
        QCOMPARE(page->m_ticks, (std::vector<unsigned>{1, 1}));
        QVERIFY(page->KillTimer(1));
        QVERIFY(!page->KillTimer(1));
        QVERIFY(!page->FireTimer(1));
        // Manual timers never tick by themselves.
        page->SetTimer(2, 1);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCOMPARE(page->m_ticks.size(), size_t(2));
        // Real timers do.
        SetManualTimers(false);
        page->SetTimer(3, 1);
        QTRY_VERIFY_WITH_TIMEOUT(std::count(page->m_ticks.begin(), page->m_ticks.end(), 3u) >= 2, 60000);
        page->KillTimer(3);
    }

    void fileSaveDialogSeam_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("report") << "Report Files (*.txt)|*.txt|All Files (*.*)|*.*||"
                                << QStringList{"Report Files (*.txt)", "All Files (*.*)"};
        QTest::newRow("name without pattern") << "Text|*.txt;*.log||" << QStringList{"Text (*.txt *.log)"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("odd pair left out") << "Text|" << QStringList{};
    }
    void fileSaveDialogSeam() {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(FileDialogFilters(filter.toStdString()), expected);
        CFileDialogRequest seen;
        SetFileDialogHook([&seen](const CFileDialogRequest& r) {
            seen = r;
            return std::string("/tmp/report.txt");
        });
        CFileDialogRequest request;
        request.strDefaultExt = "txt";
        request.strFilter = filter.toStdString();
        QCOMPARE(GetSaveFileName(nullptr, request), std::string("/tmp/report.txt"));
        QCOMPARE(seen.strDefaultExt, std::string("txt"));
        QVERIFY(seen.bOverwritePrompt);
        SetFileDialogHook([](const CFileDialogRequest&) { return std::string(); });
        QCOMPARE(GetSaveFileName(nullptr, request), std::string());
    }

    void dialogSeamCancelLeavesTheDialogsData() {
        // A cancelled login leaves the caller's password as it was; OK takes
        // what was typed.
        SetDialogHook([](CDialog& dlg) {
            QTest::keyClicks(qobject_cast<QLineEdit*>(dlg.GetDlgItem(1044)), "typed");
            return IDCANCEL;
        });
        CConnectDlg dlg;
        QCOMPARE(dlg.DoModal(), IDCANCEL);
        QCOMPARE(dlg.GetPassword(), std::string());
        SetDialogHook([](CDialog&) { return IDOK; });
        CConnectDlg again;
        QCOMPARE(again.DoModal(), IDOK);
        QCOMPARE(again.m_strUser, std::string("root"));
    }
};

QTEST_MAIN(FrameWorkersTest)
#include "frame_workers_test.moc"
