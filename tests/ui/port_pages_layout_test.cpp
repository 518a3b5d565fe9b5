// The serial port pages as laid out from their templates: every text fits
// its control (nothing cut off), and the content stays inside the page's
// content area.
#include <QLabel>
#include <QRadioButton>

#include "port_pages_rig.h"

using namespace kvr;
using namespace kvr::test;

// Opens each page in a real sheet and compares the size every visible control asks for with the
// size it was given, so results depend on the font in use.
class PortPagesLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void textsFit_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("port selection (158)") << int(PAGE_PORT_SELECTION);
        QTest::newRow("select scenario (121)") << int(PAGE_SCENARIO);
        QTest::newRow("incoming (117)") << int(PAGE_SCENARIO_INCOMING);
        QTest::newRow("incoming network (129)") << int(PAGE_SCENARIO_INCOMING_NETWORK);
        QTest::newRow("outgoing (130)") << int(PAGE_SCENARIO_OUTGOING);
        QTest::newRow("outgoing TCP (152)") << int(PAGE_SCENARIO_OUTGOING_TCP);
        QTest::newRow("outgoing UDP (153)") << int(PAGE_SCENARIO_OUTGOING_UDP);
    }
    void textsFit() {
        QFETCH(int, type);
        // A trial page, dropped at once: a type the factory does not make is skipped, not failed.
        if (!CreateWizardPage(type, nullptr)) QSKIP("page not built");
        CPortPagesRig rig(16, {type});
        rig.Device().m_strProductName = "KVR-16S Wireless";  // a long name in the "%s" texts
        // Only port 1 is set; the other 15 keep their initial state.
        rig.SetStates({PORT_STATE_SELECTED});
        rig.Start(type);
        CWizardPage* page = rig.Active();
        QVERIFY(page && page->HasWindow());
        QWidget* wnd = page->GetSafeHwnd();
        // Direct children only, because geometry() is relative to the parent and can be compared
        // with the page's rectangle for these alone.
        for (QWidget* w : wnd->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!w->isVisible()) continue;
            const QString what = QStringLiteral("control %1 \"%2\"").arg(GetDlgCtrlID(w)).arg(QString::fromStdString(GetWindowText(w)));
            QVERIFY2(wnd->rect().contains(w->geometry()), qPrintable(what + " lies outside the page"));
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                // A wrapping label may grow downwards, so its height at the given width counts; a
                // label on one line can only run out of width.
                if (label->wordWrap())
                    QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(what + " is cut off"));
                else
                    QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(what + " is cut off"));
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(what + " is cut off"));
                // Allows 4 pixels: a button 20 high passes with a wanted height of up to 24.
                QVERIFY2(button->sizeHint().height() <= button->height() + 4, qPrintable(what + " is too low"));
            }
        }
    }
};

QTEST_MAIN(PortPagesLayoutTest)
#include "port_pages_layout_test.moc"
#include "programs/kvrwiz/page_factory.h"
