// The wizard sheet and the page base: page path, buttons, step panel, help.
#include <memory>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "core/common/string_table.h"
#include "programs/kvrwiz/page_factory.h"
#include "ui/framework/dialog.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/help_viewer.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;

namespace {

// Pages for the tests, all on the welcome page's template. Each records its
// window creations and can be told where Next leads.
class CTestPage : public CWizardPage {
    Q_OBJECT
public:
    // The template is fixed at 116. nNextType is the page type that Next creates, with 0 for a
    // page that refuses Next; nStep is the step shown as current in the step panel.
    explicit CTestPage(int nNextType = 0, int nStep = 3) : CWizardPage(116), m_nNextType(nNextType), m_nShowStep(nStep) {}

    // Runs once for each window, not once for each page object: a page that is left and shown
    // again reaches 2, which backAndNextReuseThePageObjects() relies on.
    bool OnInitDialog() override {
        ++m_nInitCount;
        return CWizardPage::OnInitDialog();
    }
    // The base class goes first, so the step and buttons set here are the ones that remain.
    bool OnSetActive() override {
        CWizardPage::OnSetActive();
        SetStep(m_nShowStep);
        // A mask of 0 leaves the buttons as the base class set them.
        if (m_dwButtons != 0 && m_pSheet) m_pSheet->SetWizardButtons(m_dwButtons);
        return true;
    }
    // Returns -1 to stay on the page. Otherwise the successor is created at the first Next and
    // kept in m_pNextPage, so that going back and pressing Next again shows the same object.
    LRESULT OnWizardNext() override {
        if (m_nNextType == 0) return -1;
        if (!m_pNextPage) m_pNextPage = CreatePage(m_nNextType);
        return WizardNextTo(m_pNextPage);
    }
    // Deletes the successor even if the sheet is showing it, and with it any pages which that one
    // owns in turn.
    void DropNext() { m_pNextPage.reset(); }
    // Counts the clicks that reach the page, to prove that the sheet passes its Skip button on.
    LRESULT OnWizardSkip() override {
        ++m_nSkipCount;
        return 0;
    }

    int m_nNextType;
    int m_nShowStep;
    // Button mask handed to the sheet on activation; a test sets it after construction and before
    // the page is shown.
    uint32_t m_dwButtons = 0;
    int m_nInitCount = 0;
    int m_nSkipCount = 0;
};

// Adds nothing but a class of its own. Q_OBJECT is needed: without it staticMetaObject would be
// that of CTestPage, and WizardBackTo() could not tell the page types apart.
class CTestPageA : public CTestPage {
    Q_OBJECT
public:
    using CTestPage::CTestPage;
};

// Derives from A so that goBackTo() can show in which direction classes are matched: a B is also
// an A, but an A is not a B.
class CTestPageB : public CTestPageA {
    Q_OBJECT
public:
    using CTestPageA::CTestPageA;
};

class CTestPageC : public CTestPage {
    Q_OBJECT
public:
    using CTestPage::CTestPage;
};

// Page types of the test flow: 1 welcome -> 2 A -> 3 B -> 4 C -> 5 A.
constexpr int kTypeA = 2, kTypeB = 3, kTypeC = 4, kTypeA2 = 5;

// Each case passes the type of the following page, which makes the chain; the last A gets 0 and
// ends it. The welcome page asks for PAGE_DISCOVERY as its successor, so the tests wrap this
// factory in a lambda that maps that type to a page of their choice.
std::unique_ptr<CWizardPage> TestFactory(int nType, CDeviceData*) {
    switch (nType) {
        case PAGE_WELCOME: return std::make_unique<CWelcomePage>();
        case kTypeA: return std::make_unique<CTestPageA>(kTypeB);
        case kTypeB: return std::make_unique<CTestPageB>(kTypeC);
        case kTypeC: return std::make_unique<CTestPageC>(kTypeA2);
        case kTypeA2: return std::make_unique<CTestPageA>(0);
        default: return nullptr;
    }
}

// One round may post further events, such as the delayed button update, so several rounds run. It
// does not wait for time to pass: work on a longer timer is not covered.
void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// click() does nothing on a disabled button, so a click that should have no effect can be tested
// the same way. The sheet need not be visible.
void Click(CWizardSheet& sheet, int nId) {
    sheet.GetButton(nId)->click();
    Settle();
}

// Reads the colour from the palette and not from drawn pixels, so it works on a sheet that was
// never shown.
QColor LabelColor(CWizardPage* page, int nId) {
    return page->GetDlgItem(nId)->palette().color(QPalette::WindowText);
}

}  // namespace

// Builds real sheets with a page factory chosen by each test, presses their buttons through
// Click() and then checks path, current page and button states. The path holds the pages from the
// first to the current one, while each page owns its successor, so a page can leave the path and
// still exist. The two hooks collect help topics and message boxes in the members below.
class ShellSheetTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test and each data row, so the lists start empty every time.
    void init() {
        m_help.clear();
        m_boxes.clear();
        // Answers as a viewer would: false for a topic that does not exist, which makes the sheet
        // report the failure in a message box.
        SetHelpHook([this](int topic) {
            m_help.push_back(topic);
            return HasHelpTopic(topic);
        });
        // Returning at once keeps a modal box from stopping the run while it waits for a user.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
    }
    // Runs after a failed test too. The hooks capture this object, so they must not stay installed
    // beyond its life.
    void cleanup() {
        SetHelpHook({});
        SetMessageBoxHook({});
    }

    void stepPanel_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("step 1") << 1;
        QTest::newRow("step 3") << 3;
        QTest::newRow("step 5") << 5;
    }
    // With step 3, labels 1 and 2 are grey with the done bullet, label 3 is white with the current
    // bullet, and labels 4 and 5 are white with the to-do bullet.
    void stepPanel() {
        QFETCH(int, step);
        // The factory ignores the type asked for, so the first page is a test page instead of the
        // welcome page.
        CWizardSheet sheet(10, nullptr, nullptr, [step](int, CDeviceData*) { return std::make_unique<CTestPage>(0, step); });
        sheet.ShowFirstPage();
        CWizardPage* page = sheet.GetActivePage();
        QVERIFY(page);
        const QColor white(255, 255, 255), grey(224, 224, 224);
        const char* labels[] = {"Welcome", "Discover Device", "Configure Device", "Save Settings", "Finished!"};
        for (int k = 1; k <= 5; ++k) {
            QCOMPARE(page->GetDlgItemText(IDC_STEP_LABEL_1 + k - 1), std::string(labels[k - 1]));
            QCOMPARE(LabelColor(page, IDC_STEP_LABEL_1 + k - 1), k < step ? grey : white);
            // The expected picture comes from the page itself, so the test checks which bullet is
            // chosen and not what it looks like.
            const CDib& expected = k < step ? page->BulletDone() : k == step ? page->BulletCurrent() : page->BulletToDo();
            QVERIFY2(page->StepBullet(k).GetDib().GetImage() == expected.GetImage(), qPrintable(QString("bullet %1").arg(k)));
            QVERIFY(page->StepBullet(k).GetDib().IsTransparent());
        }
        // Three different bullet pictures.
        QVERIFY(!(page->BulletDone().GetImage() == page->BulletCurrent().GetImage()));
        QVERIFY(!(page->BulletToDo().GetImage() == page->BulletCurrent().GetImage()));
    }

    void welcomePage() {
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        Settle();
        auto* page = qobject_cast<CWelcomePage*>(sheet.GetActivePage());
        QVERIFY(page);
        QVERIFY(!sheet.GetButton(ID_WIZBACK)->isEnabled());
        QVERIFY(sheet.GetButton(ID_WIZNEXT)->isEnabled());
        // isVisibleTo() tells whether the button would show along with the sheet. isVisible()
        // would be false for all of them here, as the sheet is not shown yet.
        QVERIFY(sheet.GetButton(ID_WIZNEXT)->isVisibleTo(&sheet));
        QVERIFY(!sheet.GetButton(ID_WIZFINISH)->isVisibleTo(&sheet));
        // Start and Skip keep their place in the row when they are unavailable: they are disabled,
        // not hidden.
        for (int id : {IDC_WIZARD_START, IDC_WIZARD_SKIP}) {
            QVERIFY(sheet.GetButton(id)->isVisibleTo(&sheet));
            QVERIFY(!sheet.GetButton(id)->isEnabled());
        }
        QCOMPARE(sheet.GetButton(IDC_WIZARD_START)->text(), QString("<< St&art "));
        QCOMPARE(sheet.GetButton(IDC_WIZARD_SKIP)->text(), QString(" &Skip >>"));
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_TITLE), std::string("Welcome to the KVR Device Setup Wizard"));
        QVERIFY(page->GetDlgItem(IDC_PAGE_TITLE)->font().bold());
        QVERIFY(page->GetDlgItem(IDC_PAGE_FOOTER)->font().bold());
        QCOMPARE(page->GetStep(), 1);
        QCOMPARE(sheet.windowTitle(), QString("KVR Device Setup Wizard"));
        QVERIFY(!sheet.windowIcon().isNull());
        // Button row: Start, Back, Next, Skip, Cancel, Help from left to right.
        sheet.show();
        Settle();
        // The sheet cannot be resized: the page would stay at the top left
        // while the buttons drift off.
        const QSize size = sheet.size();
        QCOMPARE(sheet.minimumSize(), size);
        QCOMPARE(sheet.maximumSize(), size);
        // Equal minimum and maximum sizes make Qt clamp this request, so the size must come out
        // unchanged.
        sheet.resize(size + QSize(200, 150));
        Settle();
        QCOMPARE(sheet.size(), size);
        // Starts at -1 so that a first button at x = 0 passes; from then on each button must lie
        // strictly to the right of the one before.
        int last = -1;
        for (int id : {IDC_WIZARD_START, ID_WIZBACK, ID_WIZNEXT, IDC_WIZARD_SKIP, IDC_SHEET_CANCEL, IDC_SHEET_HELP}) {
            QVERIFY2(sheet.GetButton(id)->x() > last, qPrintable(QString::number(id)));
            last = sheet.GetButton(id)->x();
        }
    }

    void headerBandFollowsTheTheme_data() {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::newRow("light") << QColor(255, 255, 255) << QColor(0, 0, 0);
        QTest::newRow("dark") << QColor(30, 30, 34) << QColor(235, 235, 235);
    }
    void headerBandFollowsTheTheme() {
        // The band and its texts take the desktop's window colours: white
        // with black text by default, dark with light text in a dark theme.
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        // The application palette is shared by all tests, so it is kept to be put back below.
        const QPalette saved = QApplication::palette();
        QPalette theme = saved;
        theme.setColor(QPalette::Base, base);
        theme.setColor(QPalette::Text, text);
        // Picks a window colour that differs from the base colour, so a band painted with the
        // wrong role is noticed. The dark base (30, 30, 34) has lightness 32 and gets (50, 50,
        // 54); white has 255 and gets the light grey.
        theme.setColor(QPalette::Window, base.lightness() < 128 ? QColor(50, 50, 54) : QColor(239, 239, 239));
        theme.setColor(QPalette::WindowText, text);
        QApplication::setPalette(theme);
        {
            CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
            sheet.ShowFirstPage();
            sheet.show();
            Settle();
            CWizardPage* page = sheet.GetActivePage();
            QWidget* band = page->GetDlgItem(1070);
            const QImage shot = band->grab().toImage();
            // Checks a pixel that was really drawn, near the lower right corner of the band; the
            // palette alone would not prove what is painted.
            QCOMPARE(QColor(shot.pixel(shot.width() - 60, shot.height() - 3)), base);
            for (int id : {IDC_PAGE_TITLE, IDC_PAGE_SUBTITLE}) {
                QWidget* label = page->GetDlgItem(id);
                // Asks each label for its own foreground role, as a label may draw its text with a
                // role other than WindowText.
                QCOMPARE(label->palette().color(label->foregroundRole()), text);
            }
        }
        // A theme change while the wizard is open is followed too.
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        Settle();
        // Serves two purposes: it is the theme change under test, and it restores the palette for
        // the tests that follow.
        QApplication::setPalette(saved);
        Settle();
        QWidget* band = sheet.GetActivePage()->GetDlgItem(1070);
        QCOMPARE(band->palette().color(band->backgroundRole()), saved.color(QPalette::Base));
    }

    void backAndNextReuseThePageObjects() {
        // The page after the welcome page has next type 0, so the path cannot grow beyond two
        // pages.
        CWizardSheet sheet(10, nullptr, nullptr, [](int nType, CDeviceData* d) {
            return nType == PAGE_DISCOVERY ? std::make_unique<CTestPage>(0) : TestFactory(nType, d);
        });
        sheet.ShowFirstPage();
        Click(sheet, ID_WIZNEXT);
        auto* second = qobject_cast<CTestPage*>(sheet.GetActivePage());
        QVERIFY(second);
        QCOMPARE(sheet.GetCurrentIndex(), 1);
        QVERIFY(sheet.GetButton(ID_WIZBACK)->isEnabled());
        QCOMPARE(second->m_nInitCount, 1);

        Click(sheet, ID_WIZBACK);
        QVERIFY(qobject_cast<CWelcomePage*>(sheet.GetActivePage()));
        QCOMPARE(sheet.GetPath().size(), size_t(1));
        QVERIFY(!sheet.HasPage(second));
        // Going back destroys the window but not the page object, which the welcome page still
        // owns. That is why this pointer can be used after the page has left the path.
        QVERIFY(!second->HasWindow());
        QVERIFY(!sheet.GetButton(ID_WIZBACK)->isEnabled());

        Click(sheet, ID_WIZNEXT);
        // The same object comes back, not a second one from the factory.
        QCOMPARE(sheet.GetActivePage(), static_cast<CWizardPage*>(second));
        QCOMPARE(second->m_nInitCount, 2);  // a new window, initialised again
        // Step, label colours and bold title belong to the window, so they have to be applied
        // again to the new one.
        QCOMPARE(second->GetStep(), 3);
        QCOMPARE(LabelColor(second, IDC_STEP_LABEL_1), QColor(224, 224, 224));
        QVERIFY(second->GetDlgItem(IDC_PAGE_TITLE)->font().bold());
    }

    void goBackTo_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("expectedIndex");
        // Path: 0 welcome, 1 A, 2 B (derived from A), 3 C, 4 A; current 4.
        QTest::newRow("A: the current page itself") << "A" << 4;
        // The current page is an A, the base class of B. A match in the wrong direction would stop
        // at index 4 instead of going back to 2.
        QTest::newRow("B: the nearest B") << "B" << 2;
        QTest::newRow("C") << "C" << 3;
        QTest::newRow("welcome is never a target") << "W" << 4;
    }
    void goBackTo() {
        QFETCH(QString, target);
        QFETCH(int, expectedIndex);
        CWizardSheet sheet(10, nullptr, nullptr, [](int nType, CDeviceData* d) {
            return nType == PAGE_DISCOVERY ? TestFactory(kTypeA, d) : TestFactory(nType, d);
        });
        sheet.ShowFirstPage();
        // Four clicks from the welcome page build the whole path, ending on the second A at index
        // 4.
        for (int i = 0; i < 4; ++i) Click(sheet, ID_WIZNEXT);
        QCOMPARE(sheet.GetCurrentIndex(), 4);
        // A copy, since going back shortens the sheet's own path. Entries that drop out are
        // compared as pointers and not used as pages.
        const std::vector<CWizardPage*> before = sheet.GetPath();
        const QMetaObject* cls = target == "A"   ? &CTestPageA::staticMetaObject
                                 : target == "B" ? &CTestPageB::staticMetaObject
                                 : target == "C" ? &CTestPageC::staticMetaObject
                                                 : &CWelcomePage::staticMetaObject;
        sheet.GetActivePage()->WizardBackTo(cls);
        Settle();
        QCOMPARE(sheet.GetCurrentIndex(), expectedIndex);
        QCOMPARE(int(sheet.GetPath().size()), expectedIndex + 1);
        QCOMPARE(sheet.GetActivePage(), before[size_t(expectedIndex)]);
        // Pages up to the target stay and later ones go: for target B (index 2), entries 0 to 2
        // remain and 3 and 4 are gone. For the welcome page nothing moves and all five remain.
        for (size_t i = 0; i < before.size(); ++i) QCOMPARE(sheet.HasPage(before[i]), int(i) <= expectedIndex);
    }

    void skipButton() {
        CTestPage* skipPage = nullptr;
        // The return type is spelled out because the two branches return different unique_ptr
        // types.
        CWizardSheet sheet(10, nullptr, nullptr, [&skipPage](int nType, CDeviceData* d) -> std::unique_ptr<CWizardPage> {
            if (nType != PAGE_DISCOVERY) return TestFactory(nType, d);
            auto page = std::make_unique<CTestPage>(0);
            // Leaves out the Next bit, so Next has to end up disabled once the page is active.
            page->m_dwButtons = PSWIZB_BACK | WIZB_SKIP;
            skipPage = page.get();
            return page;
        });
        sheet.ShowFirstPage();
        Settle();
        QVERIFY(sheet.GetButton(ID_WIZNEXT)->isEnabled());
        // Clicked directly and not through Click(), which would run the events and hide the state
        // in between.
        sheet.GetButton(ID_WIZNEXT)->click();
        // Skip changes at once; the standard buttons after the event.
        QVERIFY(sheet.GetButton(IDC_WIZARD_SKIP)->isEnabled());
        QVERIFY(sheet.GetButton(ID_WIZNEXT)->isEnabled());
        Settle();
        QVERIFY(!sheet.GetButton(ID_WIZNEXT)->isEnabled());
        QVERIFY(sheet.GetButton(ID_WIZBACK)->isEnabled());
        QVERIFY(!sheet.GetButton(IDC_WIZARD_START)->isEnabled());
        Click(sheet, IDC_WIZARD_SKIP);
        QVERIFY(skipPage);
        QCOMPARE(skipPage->m_nSkipCount, 1);
        // A marker bit without the button's own bit asks for nothing.
        sheet.SetWizardButtons(WIZB_MARKER | PSWIZB_BACK);
        QVERIFY(!sheet.GetButton(IDC_WIZARD_SKIP)->isEnabled());
        QVERIFY(!sheet.GetButton(IDC_WIZARD_START)->isEnabled());
        QVERIFY(sheet.GetButton(IDC_WIZARD_SKIP)->isVisibleTo(&sheet));
    }

    void startButtonStartsOver() {
        CDeviceList devices;
        devices.push_back(std::make_unique<CDeviceData>(4));
        devices.push_back(std::make_unique<CDeviceData>(1));
        CWizardSheet sheet(10, nullptr, &devices, [](int nType, CDeviceData* d) -> std::unique_ptr<CWizardPage> {
            if (nType == PAGE_DISCOVERY) return std::make_unique<CTestPage>(kTypeC);
            if (nType == kTypeC) {
                auto page = std::make_unique<CTestPageC>(0, 5);
                // The Finish bit makes Finish take the place of Next, which is hidden.
                page->m_dwButtons = WIZB_START | PSWIZB_FINISH;
                return page;
            }
            return TestFactory(nType, d);
        });
        sheet.ShowFirstPage();
        Click(sheet, ID_WIZNEXT);
        Click(sheet, ID_WIZNEXT);
        QCOMPARE(sheet.GetCurrentIndex(), 2);
        QVERIFY(sheet.GetButton(IDC_WIZARD_START)->isEnabled());
        QVERIFY(sheet.GetButton(ID_WIZFINISH)->isVisibleTo(&sheet));
        QVERIFY(sheet.GetButton(ID_WIZFINISH)->isEnabled());
        QVERIFY(!sheet.GetButton(ID_WIZNEXT)->isVisibleTo(&sheet));
        // Remembered to prove later that Start did not destroy the page.
        CWizardPage* second = sheet.GetPath()[1];
        Click(sheet, IDC_WIZARD_START);
        QCOMPARE(sheet.GetCurrentIndex(), 0);
        QCOMPARE(sheet.GetPath().size(), size_t(1));
        QVERIFY(qobject_cast<CWelcomePage*>(sheet.GetActivePage()));
        // Starting over also empties the caller's device list, which the sheet reaches through the
        // pointer it was given. Pointers to devices in that list are invalid after this.
        QVERIFY(devices.empty());
        QVERIFY(!sheet.GetButton(IDC_WIZARD_START)->isEnabled());
        // The welcome page's successor was kept and is shown again.
        Click(sheet, ID_WIZNEXT);
        QCOMPARE(sheet.GetActivePage(), second);
    }

    void navigationRequestsThatDoNothing() {
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        CWizardPage* welcome = sheet.GetActivePage();
        QVERIFY(!sheet.AppendPage(nullptr));
        // A page that is already in the path is refused, so it cannot appear twice.
        QVERIFY(!sheet.AppendPage(welcome));
        CTestPage outside;
        QVERIFY(!sheet.RemovePathPage(&outside));
        // The path has a single page, so there is neither one to go back to nor one to advance to;
        // both calls must leave it alone.
        sheet.GoBack();
        sheet.Advance();
        std::unique_ptr<CWizardPage> none;
        // An empty pointer is accepted and ignored.
        sheet.PushAndAdvance(none);
        QCOMPARE(sheet.GetCurrentIndex(), 0);
        QCOMPARE(sheet.GetActivePage(), welcome);
        // Next on the welcome page with no discovery page in this build
        // leaves the wizard where it is.
        if (!CreateWizardPage(PAGE_DISCOVERY, nullptr)) {
            Click(sheet, ID_WIZNEXT);
            QCOMPARE(sheet.GetActivePage(), welcome);
        }
    }

    void deletedPageLeavesThePath() {
        // A page deleted while the sheet still shows it (its predecessor
        // dropped it) leaves the path; the sheet goes on without it.
        CWizardSheet sheet(10, nullptr, nullptr, [](int nType, CDeviceData* d) {
            return nType == PAGE_DISCOVERY ? TestFactory(kTypeA, d) : TestFactory(nType, d);
        });
        sheet.ShowFirstPage();
        Click(sheet, ID_WIZNEXT);
        Click(sheet, ID_WIZNEXT);
        QCOMPARE(sheet.GetPath().size(), size_t(3));
        auto* a = static_cast<CTestPage*>(sheet.GetPath()[1]);
        // Deletes B while it is the current page. The path shrinks from 3 to 2 and the index moves
        // from 2 to 1, but A is not activated in its place, so there is no active page.
        a->DropNext();
        QCOMPARE(sheet.GetPath().size(), size_t(2));
        QCOMPARE(sheet.GetCurrentIndex(), 1);
        QCOMPARE(sheet.GetActivePage(), nullptr);
        Click(sheet, ID_WIZNEXT);  // no active page: nothing happens
        // Going back works without an active page: it starts from the index, 1, and shows the
        // welcome page at 0.
        sheet.GoBack();
        Settle();
        QVERIFY(qobject_cast<CWelcomePage*>(sheet.GetActivePage()));
        Click(sheet, ID_WIZNEXT);
        // The welcome page still owned A, so Next brings back the same object.
        QCOMPARE(sheet.GetActivePage(), static_cast<CWizardPage*>(a));
    }

    void helpTopics_data() {
        QTest::addColumn<int>("templateId");
        QTest::addColumn<int>("scenario");
        QTest::addColumn<bool>("failedSave");
        QTest::addColumn<int>("topic");
        QTest::newRow("welcome") << 116 << 0 << false << 100;
        QTest::newRow("discovery") << 118 << 0 << false << 200;
        // The same template as the row above; the scenario alone changes the topic from 200 to
        // 1000.
        QTest::newRow("discovery of the peer") << 118 << 5 << false << 1000;
        QTest::newRow("ip settings") << 120 << 0 << false << 300;
        QTest::newRow("port selection") << 158 << 0 << false << 158;
        QTest::newRow("port settings") << 128 << 2 << false << 1100;
        // Topic 0 means that there is no help for this page.
        QTest::newRow("summary") << 124 << 0 << false << 0;
        QTest::newRow("save failed") << 122 << 1 << true << 1600;
        QTest::newRow("save ok, other scenario") << 122 << 2 << false << 0;
        // No redirector driver exists for Linux: the topic on reaching the port from here.
        QTest::newRow("save ok, comshade") << 122 << 1 << false << 2500;
        QTest::newRow("unknown template") << 999 << 0 << false << 0;
    }
    void helpTopics() {
        QFETCH(int, templateId);
        QFETCH(int, scenario);
        QFETCH(bool, failedSave);
        QFETCH(int, topic);
        // Needs no window and no Q_OBJECT: the mapping only looks at the page's scenario and its
        // answer about a failed save. m_nScenario belongs to the base class, so it is set in the
        // constructor body.
        struct CHelpPage : CWizardPage {
            CHelpPage(int id, int s, bool f) : CWizardPage(id), m_bFailed(f) { m_nScenario = s; }
            bool IsHelpForFailedSave() const override { return m_bFailed; }
            bool m_bFailed;
        } page(templateId, scenario, failedSave);
        // The help number is the resource base plus the template ID; the mapping has to turn it
        // back into the page's topic.
        QCOMPARE(MapPageHelpTopic(HID_BASE_RESOURCE + uint32_t(templateId), &page), topic);
    }

    void helpButtonAndF1() {
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        Click(sheet, IDC_SHEET_HELP);
        QTest::keyClick(&sheet, Qt::Key_F1);
        // The button and the key must lead to the same topic, once each.
        QCOMPARE(m_help, (std::vector<int>{100, 100}));
        QVERIFY(m_boxes.empty());
        // Small help data is passed on unchanged; 0 opens nothing.
        sheet.WinHelp(2300);
        sheet.WinHelp(0);
        QCOMPARE(m_help.back(), 2300);
        // Two topics of 100 and one of 2300 make three; the call with 0 left no entry.
        QCOMPARE(m_help.size(), size_t(3));
        // A topic the program does not have.
        sheet.WinHelp(777);
        // The hook returns false for 777, and the sheet turns that into one message box.
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].strText, std::string("Failed to launch help."));
    }

    void helpViewerShowsTopics() {
        // Removes the hook set by init(), so that the real help window opens. The message box hook
        // stays, as the unknown topic at the end needs it.
        SetHelpHook({});
        for (int topic : {100, 158, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1600, 2000, 2100, 2200, 2300, 2400, 2500})
            QVERIFY2(HasHelpTopic(topic), qPrintable(QString::number(topic)));
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        QVERIFY(ShowHelpTopic(200, &sheet));
        // The sheet was passed as parent, so the window can be found among its children by object
        // name.
        QWidget* window = sheet.findChild<QWidget*>("HelpWindow");
        QVERIFY(window);
        QVERIFY(window->windowTitle().startsWith("Discover Device"));
        CloseHelp();
        QVERIFY(!ShowHelpTopic(4242, &sheet));
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    void aboutEntryOpensTheAboutBox() {
        CWizardSheet sheet(10, nullptr, nullptr, &CreateWizardPage);
        sheet.ShowFirstPage();
        QVERIFY(sheet.GetSystemMenu());
        const auto actions = sheet.GetSystemMenu()->actions();
        QVERIFY(!actions.isEmpty());
        QCOMPARE(actions.last()->text(), QString("&About..."));
        int opened = 0;
        connect(&sheet, &CWizardSheet::aboutBoxRequested, this, [&opened] {
            ++opened;
            // Queued before the box opens, so that it runs inside the modal event loop and closes
            // the box. Without it trigger() would not return until a user closed the box.
            QTimer::singleShot(0, [] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    QCOMPARE(modal->windowTitle(), QString("About KVR Device Setup Wizard"));
                    modal->close();
                }
            });
        });
        actions.last()->trigger();
        QCOMPARE(opened, 1);
        sheet.OnSysCommand(0x0025);  // low bits do not matter
        QCOMPARE(opened, 2);
        sheet.OnSysCommand(0xF060);  // any other command: not the About box
        QCOMPARE(opened, 2);
    }

    void formatItems() {
        CDeviceData device(4);
        device.m_strProductName = "KVR-4S";
        CWizardSheet sheet(10, nullptr, nullptr, [](int, CDeviceData*) { return std::make_unique<CTestPage>(0); });
        sheet.ShowFirstPage();
        CWizardPage* page = sheet.GetActivePage();
        page->SetDevice(&device);
        page->SetDlgItemText(IDC_PAGE_SUBTITLE, "Enter the following settings to configure the %s for your network.");
        page->FormatItemWithProductName(IDC_PAGE_SUBTITLE);
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_SUBTITLE),
                 std::string("Enter the following settings to configure the KVR-4S for your network."));
        // A second call finds no %s left and must keep the text, so formatting an item again does
        // no harm.
        page->FormatItemWithProductName(IDC_PAGE_SUBTITLE);
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_SUBTITLE),
                 std::string("Enter the following settings to configure the KVR-4S for your network."));
        page->SetDlgItemText(IDC_PAGE_FOOTER, "Locate your %s on the network.");
        page->FormatItemWithDeviceWord(IDC_PAGE_FOOTER);
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_FOOTER), std::string("Locate your KVR device on the network."));
        page->SetDlgItemText(IDC_PAGE_FOOTER, "100% of the %s");  // not a usable format: unchanged
        // In printf terms "% o" in "100% of" is already a conversion, with a space flag and an
        // octal number, so a string cannot be filled in.
        page->FormatItemWithDeviceWord(IDC_PAGE_FOOTER);
        QCOMPARE(page->GetDlgItemText(IDC_PAGE_FOOTER), std::string("100% of the %s"));

        page->ShowWarning(15);
        // The extra argument replaces the %s of the string with this ID; the call above it needs
        // none.
        page->ShowWarning(5059, "KVR-4S");
        QCOMPARE(m_boxes.size(), size_t(2));
        QCOMPARE(m_boxes[0].strText, std::string("Invalid IP address."));
        QCOMPARE(m_boxes[0].strCaption, std::string("KVR Device Setup Wizard"));
        QVERIFY(m_boxes[0].icon == MessageIcon::Warning);
        QCOMPARE(m_boxes[1].strText, std::string("Locate your KVR-4S on the network."));
    }

    void applyScenario() {
        CDeviceData device(4);
        device.m_ports[0].m_nState = PORT_STATE_CONFIGURED;
        device.m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
        device.m_ports[1].m_nState = PORT_STATE_SELECTED;
        device.m_ports[3].m_nState = PORT_STATE_SELECTED;
        CTestPage page;
        // The scenario goes to the ports in the selected state, here 1 and 3. Port 0 is configured
        // and keeps its TCP server; port 2 is neither and stays at none.
        page.ApplyScenario(&device, SCENARIO_UDP_CLIENT);
        QCOMPARE(page.GetScenario(), SCENARIO_UDP_CLIENT);
        const int expected[] = {SCENARIO_TCP_SERVER, SCENARIO_UDP_CLIENT, SCENARIO_NONE, SCENARIO_UDP_CLIENT};
        for (int i = 0; i < 4; ++i) QCOMPARE(device.m_ports[size_t(i)].m_nScenario, expected[i]);
        // Without a device there are no ports to change, but the page still takes the new
        // scenario.
        page.ApplyScenario(nullptr, SCENARIO_CUSTOM);
        QCOMPARE(page.GetScenario(), SCENARIO_CUSTOM);
    }

    void cancelAsksThePage() {
        struct CNoCancel : CTestPage {
            // Refuses the first time (1 > 1 is false) and agrees the second time (2 > 1), so one
            // page covers both answers.
            bool OnQueryCancel() override { return ++m_nAsked > 1; }
            int m_nAsked = 0;
        };
        CNoCancel* page = nullptr;
        CWizardSheet sheet(10, nullptr, nullptr, [&page](int, CDeviceData*) {
            auto p = std::make_unique<CNoCancel>();
            page = p.get();
            return p;
        });
        sheet.ShowFirstPage();
        sheet.show();
        Click(sheet, IDC_SHEET_CANCEL);
        QVERIFY(sheet.isVisible());
        QCOMPARE(page->m_nAsked, 1);
        // Escape takes the same way as the Cancel button and asks the page again. This is the
        // second question, so the sheet closes.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
    }

private:
    // Topics in the order in which the hook received them, including those it turned down.
    std::vector<int> m_help;
    std::vector<MessageBoxRequest> m_boxes;
};

// As the page classes above have Q_OBJECT too, the moc file has to be included after all of them.
QTEST_MAIN(ShellSheetTest)
#include "shell_sheet_test.moc"
