// Shows the page-frame test template (tests/ui/templates/9001.json) in a
// wizard sheet, with a few rows in its list and an address in its IP
// address control, for checks by hand (for example of the accessibility
// tree with a screen reader or an AT-SPI client):
//   kvrwiz_frame_sample [seconds]   (ends after that many seconds, default 60)
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/wizard_sheet.h"

using namespace kvr;

namespace {

class CSamplePage : public CWizardPage {
public:
    CSamplePage() : CWizardPage(9001) {}
    bool OnInitDialog() override {
        CWizardPage::OnInitDialog();
        if (auto* ip = qobject_cast<CIpAddressCtrl*>(GetDlgItem(1033))) ip->SetAddress(192, 168, 0, 9);
        if (auto* list = qobject_cast<CListCtrl*>(GetDlgItem(112))) {
            list->InsertColumn(0, "IP Address", 116);
            list->InsertColumn(1, "MAC Address", 109);
            list->InsertColumn(2, "Host Name", 95);
            const char* rows[][3] = {{"198.51.100.1", "00:0B:28:00:00:01", "alpha"}, {"198.51.100.2", "00:0B:28:00:00:02", "beta"}};
            for (int i = 0; i < 2; ++i) {
                list->InsertItem(i, rows[i][0]);
                list->SetItemText(i, 1, rows[i][1]);
                list->SetItemText(i, 2, rows[i][2]);
            }
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    CWizardSheet sheet(10, nullptr, nullptr, [](int nType, CDeviceData*) -> std::unique_ptr<CWizardPage> {
        if (nType == PAGE_WELCOME) return std::make_unique<CWelcomePage>();
        return std::make_unique<CSamplePage>();
    });
    sheet.ShowFirstPage();
    sheet.GetButton(ID_WIZNEXT)->click();
    QTimer::singleShot(seconds * 1000, &sheet, [&sheet] { sheet.done(0); });
    sheet.exec();
    return 0;
}
