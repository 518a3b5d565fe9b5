/*
 * Dialogs whose data lies in members: the caller fills them before showing the dialog,
 * OnInitDialog and DoDataExchange carry them to the controls, and the caller reads the results
 * after it closes.
 */
#pragma once
// The About box, the password dialog of the save run and the save log.
#include <string>

#include <QFont>

#include "ui/controls/edit_controls.h"
#include "ui/controls/hyperlink.h"
#include "ui/framework/dialog.h"

namespace kvr {

class CDiscoveredDevice;

class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    CHyperLink m_link;
    std::string m_strVersion;
    QFont m_fontTitle;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
    LRESULT WindowProc(unsigned nMessage, WPARAM wParam, LPARAM lParam) override;
};

class CConnectDlg : public CDialog {
    Q_OBJECT
public:
    explicit CConnectDlg(QWidget* pParent = nullptr);

    void SetRecord(const CDiscoveredDevice* pRecord) { m_pRecord = pRecord; }
    std::string GetPassword() const { return m_strPassword; }

    std::string m_strPassword;
    std::string m_strUser = "root";
    // Not owned and may be null. It is read when the dialog opens, to put the device's address
    // into the title, so it must live at least until then.
    const CDiscoveredDevice* m_pRecord = nullptr;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
};

class CErrorReportDlg : public CDialog {
    Q_OBJECT
public:
    // The text has to be given with SetText before the dialog opens.
    explicit CErrorReportDlg(QWidget* pParent = nullptr);

    void SetText(const std::string& text) { m_strText = text; }

    CReadOnlyEdit m_edit;
    std::string m_strText;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool bSaveAndValidate) override;
};

}  // namespace kvr
