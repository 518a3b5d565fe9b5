#pragma once
// Dialog templates as data, and the windows built from them.
//
// A template lives in resources/templates/<id>.json (embedded as
// ":/templates/<id>.json"):
//
//   { "id": 116, "caption": "", "font": "MS Shell Dlg", "pointSize": 8,
//     "size": [450, 265], "frame": "page",
//     "controls": [ { "id": 1002, "class": "static", "text": "...",
//                     "rect": [125, 6, 273, 9], "style": ["bold"],
//                     "image": "icon168" }, ... ] }
//
// Positions and sizes are dialog units: x units are a quarter of the dialog
// font's average character width, y units an eighth of its height. "frame":
// "page" puts the common controls of the wizard pages (page_frame.json)
// before the template's own. A control without id has id 0 (or -1).
//
// Control classes: static, bitmap, icon, frame, edit, button, checkbox,
// radio, groupbox, combobox, listview (CListCtrl), ipaddress
// (CIpAddressCtrl), progress, custom. Styles: static "center" "right" "bold"
// "noprefix" "nowrap" "sunken"; bitmap/icon "center" "realsize"; frame
// "etched"; edit "multiline" "readonly" "password" "vscroll" "number"
// "autohscroll"; button "default"; combobox "dropdownlist"; ipaddress
// "readonly"; common "group" (starts a group: radio buttons from a group
// start to the next control marked "group" are one exclusive group, whatever
// statics stand between them), "disabled" "hidden" "tabstop".
//
// Further keys of a control: "items" (combo box: its items, in order),
// "limit" (edit, editable combo box: the most characters it takes), "name"
// (the accessible name, when the control's label is not the static text
// right before it), "image" also "system:information", "system:warning",
// "system:error", "system:question" (the desktop's icons).
//
// Accessibility: an input control (edit, combo box, list, IP address,
// progress, custom) takes the text of the static right before it in the
// template (bitmaps, icons and frames in between are passed over) as its
// accessible name, and that static becomes its label (buddy); buttons,
// check boxes and radio buttons carry their own text.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QIcon>
#include <QRect>

class QWidget;
class QByteArray;

namespace kvr {

struct CTemplateControl {
    int nId = 0;
    std::string strClass;
    std::string strText;
    std::string strImage;  // picture of a bitmap or icon static ("bmp129", "icon168")
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<std::string> styles;
    std::vector<std::string> items;  // combo box items
    int nLimit = 0;                  // most characters of an edit (0: no limit)
    std::string strName;             // accessible name given in the template

    bool HasStyle(std::string_view style) const;
};

struct CDialogTemplate {
    int nId = 0;
    std::string strCaption;
    std::string strFont = "MS Shell Dlg";
    int nPointSize = 8;
    int cx = 0, cy = 0;
    std::vector<CTemplateControl> controls;

    const CTemplateControl* FindControl(int nControlId) const;
};

// Parses template text; false with a message on malformed data.
bool ParseDialogTemplate(const QByteArray& json, CDialogTemplate& out, std::string* pError = nullptr);

// The embedded template `nId` (loaded once and kept), or null when the
// program has no such template.
const CDialogTemplate* FindDialogTemplate(int nId);

// The font that stands in for a template font on this system.
QFont DialogFont(const std::string& face, int nPointSize);

// Dialog units of a font: the average width of the letters A-Z a-z and the
// font height, as the dialog manager measures them.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }
    int ToPixelsX(int du) const;
    int ToPixelsY(int du) const;
    QRect MapRect(int x, int y, int cx, int cy) const;

private:
    int m_nBaseX;
    int m_nBaseY;
};

// Builds the controls of `tmpl` as children of `pParent` (positions from the
// dialog units of `font`, which becomes every control's font). Buttons,
// check boxes and radio buttons report clicks to `onCommand` with their id;
// every other control reports to `pParent` with WM_NOTIFY
// (control_notify.h).
void CreateTemplateControls(QWidget* pParent, const CDialogTemplate& tmpl, const QFont& font,
                            const std::function<void(int)>& onCommand);

// Accessible name of a control (of an IP address control also its octets).
void SetAccessibleLabel(QWidget* pControl, const QString& label);

// --- Controls by id -------------------------------------------------------
int GetDlgCtrlID(const QWidget* pControl);
// True when the control was made from a template control with `style`.
bool HasControlStyle(const QWidget* pControl, std::string_view style);
QWidget* GetDlgItem(const QWidget* pParent, int nId);
template <class T>
T* GetDlgItemAs(const QWidget* pParent, int nId) {
    return qobject_cast<T*>(GetDlgItem(pParent, nId));
}
// Text of labels, line and text edits, buttons, group boxes and combo boxes.
std::string GetWindowText(const QWidget* pControl);
void SetWindowText(QWidget* pControl, std::string_view text);
std::string GetDlgItemText(const QWidget* pParent, int nId);
void SetDlgItemText(QWidget* pParent, int nId, std::string_view text);
void ShowDlgItem(QWidget* pParent, int nId, bool bShow);
void EnableDlgItem(QWidget* pParent, int nId, bool bEnable);
bool IsDlgButtonChecked(const QWidget* pParent, int nId);
void CheckDlgButton(QWidget* pParent, int nId, bool bCheck);
// Radio groups (see "group" above), named by the id of any radio button of
// the group: the index of the checked button in template order, -1 when none
// is checked; setting -1 (or an index out of range) clears the group.
int GetCheckedRadioIndex(const QWidget* pParent, int nRadioId);
void CheckRadioIndex(QWidget* pParent, int nRadioId, int nIndex);
// The ids of the radio buttons of the group, in template order.
std::vector<int> GetRadioGroupIds(const QWidget* pParent, int nRadioId);

// Combo boxes: items with a number of their own (item data).
int ComboAddString(QWidget* pParent, int nId, std::string_view text, std::uintptr_t data = 0);
void ComboResetContent(QWidget* pParent, int nId);
int ComboGetCount(const QWidget* pParent, int nId);
// The chosen item, -1 for none; -1 also clears the choice.
int ComboGetCurSel(const QWidget* pParent, int nId);
void ComboSetCurSel(QWidget* pParent, int nId, int nIndex);
std::uintptr_t ComboGetItemData(const QWidget* pParent, int nId, int nIndex);
bool ComboSetItemData(QWidget* pParent, int nId, int nIndex, std::uintptr_t data);
std::string ComboGetItemText(const QWidget* pParent, int nId, int nIndex);

// The most characters an edit field (or editable combo box) takes; 0 = no
// limit.
void LimitDlgItemText(QWidget* pParent, int nId, int nChars);

// The desktop's message icons (from the icon theme, else the style's).
enum class SystemIcon { Information, Warning, Error, Question };
QIcon LoadSystemIcon(SystemIcon icon);
// Shows a system icon in an icon static at the control's size.
void SetDlgItemSystemIcon(QWidget* pParent, int nId, SystemIcon icon);
// Puts `pNew` in the place of control nId (same geometry, id, font and
// stacking); the old control is deleted. Returns pNew, or null (and deletes
// pNew) when there is no such control.
QWidget* ReplaceDlgItem(QWidget* pParent, int nId, QWidget* pNew);
// Gives the control a bold copy of its font (or `font` when given).
void SetDlgItemFont(QWidget* pParent, int nId, const QFont& font);

// Windows text with "&" mnemonics as a label shows it ("&&" -> "&").
std::string StripMnemonic(std::string_view text);

}  // namespace kvr
