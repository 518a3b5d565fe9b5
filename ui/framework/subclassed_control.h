#pragma once
// Behaviour attached to an existing control of a template window: the
// object watches the control's events (keys, mouse, focus, painting) and
// may take them over, like a subclassed window procedure. The object may
// outlive the control (a page's window is destroyed whenever the page leaves
// the sheet); it is then simply detached.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kvr {

class CSubclassedControl : public QObject {
    Q_OBJECT
public:
    CSubclassedControl() = default;
    ~CSubclassedControl() override;

    // Attaches to pControl (detaching from any earlier one); runs
    // PreSubclassWindow. False for a null control.
    bool SubclassWindow(QWidget* pControl);
    // Attaches to control nId of pParent.
    bool SubclassDlgItem(int nId, QWidget* pParent);
    void UnsubclassWindow();

    QWidget* GetWidget() const { return m_pControl.data(); }
    bool IsAttached() const { return !m_pControl.isNull(); }
    int GetDlgCtrlID() const;

protected:
    virtual void PreSubclassWindow() {}
    // Return true to stop the event (the control does not see it).
    virtual bool OnControlEvent(QEvent* pEvent);

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QPointer<QWidget> m_pControl;
};

}  // namespace kvr
