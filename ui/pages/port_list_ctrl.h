#pragma once
// The port list of the port selection page: one row per serial port with a
// check image in column 0 (its index is the selection state the row
// proposes: 1 unticked, 2 ticked, 3 configured earlier), the port name and
// an editable description. Clicks on the check column and Space tick and
// untick; a click on the description of a ticked row, or F2 on it, edits the
// description in place.
#include <string>

#include <QColor>
#include <QLineEdit>

#include "ui/framework/control_notify.h"
#include "ui/framework/list_ctrl.h"

namespace kvr {

class CPortData;

// Columns and the row images (equal to the selection states of the ports).
inline constexpr int PORT_COLUMN_CHECK = 0;
inline constexpr int PORT_COLUMN_NAME = 1;
inline constexpr int PORT_COLUMN_DESCRIPTION = 2;
inline constexpr int PORT_IMAGE_UNTICKED = 1;
inline constexpr int PORT_IMAGE_TICKED = 2;
inline constexpr int PORT_IMAGE_CONFIGURED = 3;
// Text colour of rows configured earlier.
inline constexpr QRgb kConfiguredRowColor = 0xFF808080;
// The description editor: fixed width, left edge moved into the cell,
// length limit.
inline constexpr int kPortEditorWidth = 184;
inline constexpr int kPortEditorInset = 6;
inline constexpr int kPortDescriptionLimit = 32;

class CPortListCtrl : public CListCtrl {
    Q_OBJECT
public:
    explicit CPortListCtrl(QWidget* pParent = nullptr);

    CPortData* GetPort(int nItem) const;
    // Sets the row's image and the text colour that goes with it.
    void SetRowImage(int nItem, int nImage);

    // The click rules of column 0 and the Space rule.
    void ClickCheck(int nItem);
    void ToggleRow(int nItem);
    // Starts editing the description of a ticked row (false otherwise or
    // when that cell is being edited already).
    bool StartDescriptionEdit(int nItem);
    // Ends an open edit as confirmed.
    void EndOpenEdit();

    // The begin and end of an edit, as the page hands them on from its
    // notifications; the results are the notification results.
    LRESULT OnBeginLabelEdit(const CNotify& notify);
    LRESULT OnEndLabelEdit(const CNotify& notify);

    // A description as stored: spaces at both ends trimmed, then double
    // quotes removed.
    static std::string CleanDescription(const std::string& text);

    int m_nEditItem = -1;
    // Column being edited; 0 while no edit started by the page is open.
    int m_nEditSubItem = 0;
    std::string m_strEditText;

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
};

}  // namespace kvr
