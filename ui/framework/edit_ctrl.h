#pragma once
// The single-line edit field of the templates (class "edit"): a line edit
// that looks read-only when it is (the window colour behind the text, as
// the desktop shows read-only fields), following palette changes.
#include <QLineEdit>

namespace kvr {

class CEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CEdit(QWidget* pParent = nullptr);

    // Keeps the colours someone set on purpose (a read-only report in
    // window colours): the read-only look is not applied any more.
    void KeepOwnColours();

protected:
    void changeEvent(QEvent* pEvent) override;

private:
    void ApplyLook();
    bool m_bApplying = false;
    bool m_bOwnColours = false;
};

}  // namespace kvr
