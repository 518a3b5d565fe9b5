// The scenario pages: the first choice, where each choice leads, which
// scenario the selected ports get, when the following page is re-created,
// and the pages driven by keyboard and through the accessibility interface.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QRadioButton>

#include "ui/pages/scenario_pages.h"
#include "port_pages_rig.h"

using namespace kvr;
using namespace kvr::test;

namespace {

const std::set<int> kScenarioTypes = {PAGE_SCENARIO, PAGE_SCENARIO_INCOMING, PAGE_SCENARIO_INCOMING_NETWORK,
                                      PAGE_SCENARIO_OUTGOING};

QAbstractButton* RadioOf(CWizardPage* page, int nId) { return qobject_cast<QAbstractButton*>(page->GetDlgItem(nId)); }

void ClickRadio(CWizardPage* page, int nId) {
    QAbstractButton* radio = RadioOf(page, nId);
    QVERIFY2(radio != nullptr, qPrintable(QStringLiteral("radio %1").arg(nId)));
    // On the button's indicator (a click beside a short text misses it).
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
    Settle();
}

std::vector<int> CheckedRadios(CWizardPage* page) {
    std::vector<int> checked;
    for (int id : {IDC_SCENARIO_CHOICE_1, IDC_SCENARIO_CHOICE_2, IDC_SCENARIO_CHOICE_3, IDC_SCENARIO_CHOICE_4})
        if (QAbstractButton* radio = RadioOf(page, id); radio && radio->isChecked()) checked.push_back(id);
    return checked;
}

}  // namespace

class ScenarioPagesTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    }
    void cleanup() { SetMessageBoxHook({}); }

    // "Select Scenario" opens with nothing chosen, picture 148 and only Back;
    // each click checks only its button, shows its picture and enables Next.
    void selectScenarioStartsWithoutChoice() {
        CPortPagesRig rig(4, kScenarioTypes);
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED, PORT_STATE_UNCONFIGURED});
        rig.Start(PAGE_SCENARIO);
        auto* page = rig.ActiveAs<CScenarioPage>();
        QVERIFY(page);
        QCOMPARE(page->GetChoice(), -1);
        QVERIFY(CheckedRadios(page).empty());
        QCOMPARE(page->GetShownBitmapId(), 148);
        QVERIFY(!page->GetShownPicture().IsNull());
        QVERIFY(rig.BackEnabled());
        QVERIFY(!rig.NextEnabled());
        QCOMPARE(page->GetStep(), 3);
        // The product name fills the sub-title and the custom text.
        QVERIFY(page->GetDlgItemText(IDC_PAGE_SUBTITLE).find("your KVR-4S.") != std::string::npos);
        QVERIFY(page->GetDlgItemText(IDC_SCENARIO_CUSTOM_TEXT).find("configure the KVR-4S using") != std::string::npos);

        const struct {
            int nRadio;
            int nBitmap;
        } clicks[] = {{IDC_SCENARIO_CHOICE_3, 147}, {IDC_SCENARIO_CHOICE_1, 145}, {IDC_SCENARIO_CHOICE_4, 166},
                      {IDC_SCENARIO_CHOICE_2, 146}};
        for (const auto& click : clicks) {
            ClickRadio(page, click.nRadio);
            QCOMPARE(CheckedRadios(page), std::vector<int>{click.nRadio});
            QCOMPARE(page->GetShownBitmapId(), click.nBitmap);
            QVERIFY(rig.NextEnabled());
        }
        // Back and forth again: the choice, its radio and its picture stay.
        rig.ClickBack();
        rig.ClickNext();
        page = rig.ActiveAs<CScenarioPage>();
        QVERIFY(page);
        QCOMPARE(CheckedRadios(page), std::vector<int>{IDC_SCENARIO_CHOICE_2});
        QCOMPARE(page->GetShownBitmapId(), 146);
        QVERIFY(rig.NextEnabled());
        // The focus goes to the chosen radio button.
        QTRY_VERIFY(RadioOf(page, IDC_SCENARIO_CHOICE_2)->hasFocus());
    }

    // The sub-pages open with their first choice set and Next enabled.
    void subPagesStartWithFirstChoice_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("bitmap");
        QTest::newRow("incoming") << int(PAGE_SCENARIO_INCOMING) << 160;
        QTest::newRow("incoming network") << int(PAGE_SCENARIO_INCOMING_NETWORK) << 161;
        QTest::newRow("outgoing") << int(PAGE_SCENARIO_OUTGOING) << 164;
    }
    void subPagesStartWithFirstChoice() {
        QFETCH(int, type);
        QFETCH(int, bitmap);
        CPortPagesRig rig(2, kScenarioTypes);
        rig.SetStates({PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED});
        rig.Start(type);
        auto* page = qobject_cast<CScenarioPageBase*>(rig.Active());
        QVERIFY(page);
        QCOMPARE(page->GetChoice(), 0);
        QCOMPARE(CheckedRadios(page), std::vector<int>{IDC_SCENARIO_CHOICE_1});
        QCOMPARE(page->GetShownBitmapId(), bitmap);
        QVERIFY(rig.NextEnabled());
        QVERIFY(rig.BackEnabled());
        QVERIFY(!rig.SkipEnabled());
        // Each radio shows its own picture.
        for (size_t i = 0; i < page->GetChoices().size(); ++i) {
            ClickRadio(page, page->GetChoices()[i].nRadioId);
            QCOMPARE(CheckedRadios(page), std::vector<int>{page->GetChoices()[i].nRadioId});
            QCOMPARE(page->GetShownBitmapId(), page->GetChoices()[i].nBitmapId);
        }
    }

    // Where every path through the scenario pages ends, with the scenario
    // and state of the selected ports.
    void pathsThroughTheScenarioPages_data() {
        QTest::addColumn<std::vector<int>>("radios");  // one radio per page, from "Select Scenario" on
        QTest::addColumn<bool>("otherPortLeft");     // port 4 unconfigured (else configured)
        QTest::addColumn<int>("endType");
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("state");  // of the selected ports 2 and 3 afterwards
        const int sel = PORT_STATE_SELECTED, done = PORT_STATE_CONFIGURED;
        QTest::newRow("comshade, port left") << std::vector<int>{101, 101} << true << int(PAGE_PORT_SELECTION)
                                             << SCENARIO_COMSHADE << done;
        QTest::newRow("comshade, none left") << std::vector<int>{101, 101} << false << int(PAGE_CONFIG_SUMMARY)
                                             << SCENARIO_COMSHADE << done;
        QTest::newRow("tcp server") << std::vector<int>{101, 115, 101} << true << int(PAGE_PORT_SETTINGS)
                                    << SCENARIO_TCP_SERVER << sel;
        QTest::newRow("udp server") << std::vector<int>{101, 115, 115} << true << int(PAGE_PORT_SETTINGS)
                                    << SCENARIO_UDP_SERVER << sel;
        QTest::newRow("telnet") << std::vector<int>{101, 115, 1049} << false << int(PAGE_PORT_SETTINGS)
                                << SCENARIO_TELNET_SERVER << sel;
        QTest::newRow("tcp client") << std::vector<int>{115, 101} << true << int(PAGE_SCENARIO_OUTGOING_TCP)
                                    << SCENARIO_TCP_CLIENT << sel;
        QTest::newRow("udp client") << std::vector<int>{115, 115} << true << int(PAGE_SCENARIO_OUTGOING_UDP)
                                    << SCENARIO_UDP_CLIENT << sel;
        QTest::newRow("bridge") << std::vector<int>{1049} << true << int(PAGE_PORT_SETTINGS) << SCENARIO_SERIAL_BRIDGE
                                << sel;
        QTest::newRow("custom, port left") << std::vector<int>{1050} << true << int(PAGE_PORT_SELECTION)
                                           << SCENARIO_CUSTOM << done;
        QTest::newRow("custom, none left") << std::vector<int>{1050} << false << int(PAGE_CONFIG_SUMMARY)
                                           << SCENARIO_CUSTOM << done;
    }
    void pathsThroughTheScenarioPages() {
        QFETCH(std::vector<int>, radios);
        QFETCH(bool, otherPortLeft);
        QFETCH(int, endType);
        QFETCH(int, scenario);
        QFETCH(int, state);
        CPortPagesRig rig(4, kScenarioTypes);
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_SELECTED,
                       otherPortLeft ? PORT_STATE_UNCONFIGURED : PORT_STATE_CONFIGURED});
        rig.Device().m_ports[0].m_nScenario = SCENARIO_TCP_SERVER;
        rig.Device().m_ports[3].m_nScenario = otherPortLeft ? SCENARIO_NONE : SCENARIO_UDP_SERVER;
        rig.Start(PAGE_SCENARIO);
        for (int radio : radios) {
            CWizardPage* page = rig.Active();
            QVERIFY(qobject_cast<CScenarioPageBase*>(page));
            ClickRadio(page, radio);
            rig.ClickNext();
        }
        QCOMPARE(rig.ActiveStubType(), endType);
        QCOMPARE(rig.Active()->GetScenario(), scenario);
        QCOMPARE(rig.Active()->GetDevice(), &rig.Device());
        for (int port : {2, 3}) {
            QCOMPARE(rig.Device().m_ports[size_t(port - 1)].m_nScenario, scenario);
            QCOMPARE(rig.Device().m_ports[size_t(port - 1)].m_nState, state);
        }
        // Ports outside the cycle keep what they had.
        QCOMPARE(rig.Device().m_ports[0].m_nScenario, SCENARIO_TCP_SERVER);
        QCOMPARE(rig.Device().m_ports[0].m_nState, PORT_STATE_CONFIGURED);
        QCOMPARE(rig.Device().m_ports[3].m_nScenario, otherPortLeft ? SCENARIO_NONE : SCENARIO_UDP_SERVER);
    }

    // The following page is kept while the choice leads to the same page
    // type and replaced (with everything after it) when it changes.
    void followingPageRecreatedOnlyWhenTypeChanges() {
        CPortPagesRig rig(4, kScenarioTypes);
        rig.SetStates({PORT_STATE_CONFIGURED, PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED, PORT_STATE_UNCONFIGURED});
        rig.Start(PAGE_SCENARIO);
        auto* scenario = rig.ActiveAs<CScenarioPage>();
        ClickRadio(scenario, IDC_SCENARIO_CHOICE_2);
        rig.ClickNext();
        QPointer<CWizardPage> outgoing = rig.ActiveAs<CScenarioOutgoingPage>();
        QVERIFY(outgoing);
        ClickRadio(outgoing, IDC_SCENARIO_CHOICE_2);
        rig.ClickNext();
        QPointer<CWizardPage> udp = rig.Active();
        QCOMPARE(rig.ActiveStubType(), int(PAGE_SCENARIO_OUTGOING_UDP));

        // Same choices again: the same pages, with the sub-page's choice kept.
        rig.ClickBack();
        rig.ClickBack();
        QCOMPARE(rig.Active(), scenario);
        rig.ClickNext();
        QCOMPARE(rig.Active(), outgoing.data());
        QCOMPARE(CheckedRadios(outgoing), std::vector<int>{IDC_SCENARIO_CHOICE_2});
        rig.ClickNext();
        QCOMPARE(rig.Active(), udp.data());

        // Outgoing -> incoming: the outgoing page and the page after it go.
        rig.ClickBack();
        rig.ClickBack();
        ClickRadio(scenario, IDC_SCENARIO_CHOICE_1);
        rig.ClickNext();
        QVERIFY(outgoing.isNull());
        QVERIFY(udp.isNull());
        QPointer<CWizardPage> incoming = rig.ActiveAs<CScenarioIncomingPage>();
        QVERIFY(incoming);
        QCOMPARE(scenario->GetNextPageType(), int(PAGE_SCENARIO_INCOMING));
        // ... and back to outgoing: a fresh outgoing page with its first choice.
        rig.ClickBack();
        ClickRadio(scenario, IDC_SCENARIO_CHOICE_2);
        rig.ClickNext();
        QVERIFY(incoming.isNull());
        auto* fresh = rig.ActiveAs<CScenarioOutgoingPage>();
        QVERIFY(fresh);
        QCOMPARE(fresh->GetChoice(), 0);
        QCOMPARE(rig.Sheet().GetPath().size(), size_t(3));
    }

    // Keyboard alone: Tab reaches the radio group, the arrow keys pick a
    // button in it, Enter is Next.
    void keyboardOnly() {
        CPortPagesRig rig(2, kScenarioTypes);
        rig.SetStates({PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED});
        rig.Start(PAGE_SCENARIO);
        auto* page = rig.ActiveAs<CScenarioPage>();
        QVERIFY(page);
        rig.Sheet().activateWindow();
        rig.Button(ID_WIZBACK)->setFocus();
        for (int i = 0; i < 12 && !qobject_cast<QRadioButton*>(QApplication::focusWidget()); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), RadioOf(page, IDC_SCENARIO_CHOICE_1));
        // Nothing is chosen yet: the arrow moves the focus, Space chooses.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        Settle();
        QCOMPARE(QApplication::focusWidget(), RadioOf(page, IDC_SCENARIO_CHOICE_2));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        Settle();
        QCOMPARE(page->GetChoice(), 1);
        QCOMPARE(page->GetShownBitmapId(), 146);
        QVERIFY(rig.NextEnabled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Settle();
        auto* sub = rig.ActiveAs<CScenarioOutgoingPage>();
        QVERIFY(sub);
        // On the sub-page the first button has the focus in its group.
        RadioOf(sub, IDC_SCENARIO_CHOICE_1)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        Settle();
        QVERIFY(RadioOf(sub, IDC_SCENARIO_CHOICE_2)->isChecked());
        QCOMPARE(sub->GetShownBitmapId(), 165);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Settle();
        QCOMPARE(rig.ActiveStubType(), int(PAGE_SCENARIO_OUTGOING_UDP));
        QCOMPARE(rig.Device().m_ports[0].m_nScenario, SCENARIO_UDP_CLIENT);
        // Back on "Select Scenario" the focus goes to the chosen button.
        rig.ClickBack();
        rig.ClickBack();
        QTRY_COMPARE(QApplication::focusWidget(), RadioOf(page, IDC_SCENARIO_CHOICE_2));
    }

    // The radio buttons carry their texts and can be pressed through the
    // accessibility interface.
    void radiosThroughAccessibility() {
        CPortPagesRig rig(2, kScenarioTypes);
        rig.SetStates({PORT_STATE_SELECTED, PORT_STATE_UNCONFIGURED});
        rig.Start(PAGE_SCENARIO);
        auto* page = rig.ActiveAs<CScenarioPage>();
        const struct {
            int nId;
            const char* text;
        } radios[] = {{IDC_SCENARIO_CHOICE_1, "Incoming Connection"},
                      {IDC_SCENARIO_CHOICE_2, "Outgoing Connection"},
                      {IDC_SCENARIO_CHOICE_3, "Bridging Serial Devices"},
                      {IDC_SCENARIO_CHOICE_4, "Custom Configuration"}};
        for (const auto& radio : radios) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(RadioOf(page, radio.nId));
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::RadioButton);
            QCOMPARE(iface->text(QAccessible::Name), QString::fromUtf8(radio.text));
        }
        QAccessibleInterface* bridge = QAccessible::queryAccessibleInterface(RadioOf(page, IDC_SCENARIO_CHOICE_3));
        QVERIFY(bridge->actionInterface());
        bridge->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(page->GetChoice(), 2);
        QVERIFY(bridge->state().checked);
        QVERIFY(rig.NextEnabled());
    }
};

QTEST_MAIN(ScenarioPagesTest)
#include "scenario_pages_test.moc"
