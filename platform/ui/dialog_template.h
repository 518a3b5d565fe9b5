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
// radio, groupbox, combobox, listview, progress, custom. Styles: static
// "center" "right" "bold" "noprefix" "nowrap" "sunken"; bitmap/icon "center"
// "realsize"; frame "etched"; edit "multiline" "readonly" "password"
// "vscroll" "number" "autohscroll"; button "default"; radio "group" (starts a
// new group of exclusive buttons); combobox "dropdownlist"; common
// "disabled" "hidden" "tabstop".
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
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
// check boxes and radio buttons report clicks to `onCommand` with their id.
void CreateTemplateControls(QWidget* pParent, const CDialogTemplate& tmpl, const QFont& font,
                            const std::function<void(int)>& onCommand);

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
// Puts `pNew` in the place of control nId (same geometry, id, font and
// stacking); the old control is deleted. Returns pNew, or null (and deletes
// pNew) when there is no such control.
QWidget* ReplaceDlgItem(QWidget* pParent, int nId, QWidget* pNew);
// Gives the control a bold copy of its font (or `font` when given).
void SetDlgItemFont(QWidget* pParent, int nId, const QFont& font);

// Windows text with "&" mnemonics as a label shows it ("&&" -> "&").
std::string StripMnemonic(std::string_view text);

}  // namespace kvr
