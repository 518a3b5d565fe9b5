/*
 * Turns JSON dialog templates from the program's resources into Qt widgets and gives windows
 * access to those widgets by control id. FindDialogTemplate reads and caches a template,
 * CDialogUnits converts its font-relative units to pixels, and CreateTemplateControls makes the
 * widgets in template order. That order matters: radio groups and accessible names depend on which
 * controls came before. A widget with a positive id gets an object name built from it, and the
 * helpers in the second half find it by that name among the parent's direct children.
 */
#include "ui/framework/dialog_template.h"

#include <cmath>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "ui/framework/control_notify.h"
#include "ui/framework/edit_ctrl.h"
#include "ui/framework/image_resources.h"
#include "ui/framework/ip_address_ctrl.h"
#include "ui/framework/list_ctrl.h"

namespace kvr {

namespace {

// These dynamic properties travel with the widget, so no table of controls has to be kept in step
// when a widget is deleted or replaced.
constexpr const char* kIdProperty = "kvr_id";
constexpr const char* kStylesProperty = "kvr_styles";
constexpr const char* kRadioIndexProperty = "kvr_radio_index";
constexpr const char* kNameFromLabelProperty = "kvr_name_from_label";

// Appends to `out`, which may already hold the page frame's controls. Only a class and a rect with
// four entries are required; other fields fall back to zero or empty. The first bad control stops
// the parse, and the ones read before it stay in `out`.
bool ParseControls(const QJsonArray& array, std::vector<CTemplateControl>& out, std::string* pError) {
    for (const QJsonValue& value : array) {
        if (!value.isObject()) {
            if (pError) *pError = "a control is not an object";
            return false;
        }
        const QJsonObject o = value.toObject();
        CTemplateControl c;
        c.nId = o.value("id").toInt(0);
        c.strClass = o.value("class").toString().toStdString();
        c.strText = o.value("text").toString().toStdString();
        c.strImage = o.value("image").toString().toStdString();
        const QJsonArray rect = o.value("rect").toArray();
        if (c.strClass.empty() || rect.size() != 4) {
            if (pError) *pError = "control " + std::to_string(c.nId) + " needs a class and a rect of four numbers";
            return false;
        }
        c.x = rect[0].toInt();
        c.y = rect[1].toInt();
        c.cx = rect[2].toInt();
        c.cy = rect[3].toInt();
        for (const QJsonValue& s : o.value("style").toArray()) c.styles.push_back(s.toString().toStdString());
        for (const QJsonValue& item : o.value("items").toArray()) c.items.push_back(item.toString().toStdString());
        // A negative limit becomes 0, which CreateControl takes as no limit.
        c.nLimit = std::max(0, o.value("limit").toInt(0));
        c.strName = o.value("name").toString().toStdString();
        out.push_back(std::move(c));
    }
    return true;
}

// A resource that is missing and one that is empty look the same to the caller: both give an empty
// array.
QByteArray ReadResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void SetLabelAlignment(QLabel* label, const CTemplateControl& c) {
    Qt::Alignment a = Qt::AlignTop;
    if (c.HasStyle("center")) a |= Qt::AlignHCenter;
    else if (c.HasStyle("right")) a |= Qt::AlignRight;
    else a |= Qt::AlignLeft;
    // Top and vertical centre exclude each other, so the top flag has to go first. "center" with
    // "vcenter" ends as AlignHCenter | AlignVCenter.
    if (c.HasStyle("vcenter")) a = (a & ~Qt::AlignTop) | Qt::AlignVCenter;
    label->setAlignment(a);
}

// Makes the widget for one template entry, then applies font, place, id and styles the same way
// for every class. The parent owns the result. `radioGroup` goes in and out: a radio button joins
// the group it is given or starts a new one, which the caller passes on to the next control.
QWidget* CreateControl(QWidget* parent, const CTemplateControl& c, const QRect& rect, const QFont& font,
                       QButtonGroup*& radioGroup) {
    QWidget* w = nullptr;
    const QString text = QString::fromStdString(c.strText);
    const std::string& cls = c.strClass;
    if (cls == "static") {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        // "noprefix" shows ampersands as written; without it the mnemonic marks are taken out of
        // the text.
        label->setText(c.HasStyle("noprefix") ? text : QString::fromStdString(StripMnemonic(c.strText)));
        label->setWordWrap(!c.HasStyle("nowrap"));
        SetLabelAlignment(label, c);
        if (c.HasStyle("sunken")) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = label;
    } else if (cls == "bitmap" || cls == "icon") {
        auto* label = new QLabel(parent);
        label->setAlignment(c.HasStyle("center") ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        // The prefix is seven characters long, so "system:error" leaves "error". A name that
        // matches none of the three below shows the warning icon.
        if (c.strImage.rfind("system:", 0) == 0) {
            const std::string which = c.strImage.substr(7);
            const SystemIcon icon = which == "information" ? SystemIcon::Information
                                    : which == "error"     ? SystemIcon::Error
                                    : which == "question"  ? SystemIcon::Question
                                                           : SystemIcon::Warning;
            const int side = std::min(rect.width(), rect.height());
            label->setPixmap(LoadSystemIcon(icon).pixmap(side, side));
        } else if (!c.strImage.empty()) {
            QSize size = rect.size();
            if (cls == "icon") {
                // Icons keep their square shape inside the control and are
                // not drawn larger than they were made.
                int side = std::min(rect.width(), rect.height());
                const QSize natural = ResourceImageSize(c.strImage);
                // In a 40 by 32 pixel control the side starts at 32; an image made at 16 by 16
                // brings it down to 16. When the natural size is unknown, the control's size alone
                // decides.
                if (!natural.isEmpty()) side = std::min(side, std::max(natural.width(), natural.height()));
                size = QSize(side, side);
            }
            const QImage image = LoadResourceImage(c.strImage, size);
            // An image that cannot be loaded leaves an empty label, so the control still exists
            // and can be found by its id.
            if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
        }
        w = label;
    } else if (cls == "frame") {
        auto* frame = new QFrame(parent);
        // The rect is already in pixels here: a frame at most two pixels high or wide is drawn as
        // a line, a larger one as a box.
        if (rect.height() <= 2) frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        else if (rect.width() <= 2) frame->setFrameStyle(QFrame::VLine | QFrame::Sunken);
        else frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        w = frame;
    } else if (cls == "edit") {
        if (c.HasStyle("multiline")) {
            auto* edit = new QPlainTextEdit(parent);
            edit->setPlainText(text);
            edit->setReadOnly(c.HasStyle("readonly"));
            edit->setVerticalScrollBarPolicy(c.HasStyle("vscroll") ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
            edit->setLineWrapMode(c.HasStyle("autohscroll") ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
            w = edit;
        } else {
            auto* edit = new CEdit(parent);
            edit->setText(text);
            edit->setReadOnly(c.HasStyle("readonly"));
            if (c.HasStyle("password")) edit->setEchoMode(QLineEdit::Password);
            if (c.nLimit > 0) edit->setMaxLength(c.nLimit);
            w = edit;
        }
    } else if (cls == "button") {
        auto* button = new QPushButton(text, parent);
        if (c.HasStyle("default")) button->setDefault(true);
        // Push buttons in a QDialog are auto-default unless told otherwise, and the focused one
        // would then take the Enter key. Switching that off leaves Enter to the button with the
        // "default" style.
        button->setAutoDefault(false);
        w = button;
    } else if (cls == "checkbox") {
        w = new QCheckBox(text, parent);
    } else if (cls == "radio") {
        auto* radio = new QRadioButton(text, parent);
        // The button group keeps the buttons exclusive; auto-exclusive as
        // well, so that screen readers are told these are radio buttons
        // (and not check boxes).
        radio->setAutoExclusive(true);
        // Without a "group" style the button joins the group of the radio buttons before it. The
        // new QButtonGroup belongs to the parent window and goes away with it.
        if (radioGroup == nullptr || c.HasStyle("group")) {
            radioGroup = new QButtonGroup(parent);
            radioGroup->setExclusive(true);
        }
        // Taken before the button is added, so the first button of a group gets 0, the second 1.
        // RadioGroupButtons sorts by this number.
        radio->setProperty(kRadioIndexProperty, int(radioGroup->buttons().size()));
        radioGroup->addButton(radio);
        w = radio;
    } else if (cls == "groupbox") {
        auto* box = new QGroupBox(QString::fromStdString(StripMnemonic(c.strText)), parent);
        w = box;
    } else if (cls == "combobox") {
        auto* combo = new QComboBox(parent);
        combo->setEditable(!c.HasStyle("dropdownlist"));
        // The data is stored as quintptr from the start because ComboGetItemData reads it back as
        // that type.
        for (const auto& item : c.items) combo->addItem(QString::fromStdString(item), QVariant::fromValue<quintptr>(0));
        // Qt selects the first item added to an empty combo box; this starts the control with
        // nothing selected.
        combo->setCurrentIndex(-1);
        // A drop-down list has no line edit, so the limit only concerns editable combo boxes.
        if (c.nLimit > 0 && combo->lineEdit()) combo->lineEdit()->setMaxLength(c.nLimit);
        w = combo;
    } else if (cls == "listview") {
        w = new CListCtrl(parent);
    } else if (cls == "ipaddress") {
        InstallIpAddressAccessibility();
        auto* ip = new CIpAddressCtrl(parent);
        ip->SetReadOnly(c.HasStyle("readonly"));
        w = ip;
    } else if (cls == "progress") {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        w = bar;
    } else {
        // "custom" and unknown classes: an empty place for a control the
        // owner creates itself (ReplaceDlgItem).
        w = new QWidget(parent);
    }
    w->setFont(font);
    if (c.HasStyle("bold")) {
        QFont bold = font;
        bold.setBold(true);
        w->setFont(bold);
    }
    w->setGeometry(rect);
    w->setProperty(kIdProperty, c.nId);
    if (!c.styles.empty()) {
        QStringList styles;
        for (const auto& style : c.styles) styles << QString::fromStdString(style);
        w->setProperty(kStylesProperty, styles);
    }
    // GetDlgItem looks for exactly this name. Controls with id 0 stay unnamed and cannot be looked
    // up.
    if (c.nId > 0) w->setObjectName(QStringLiteral("ctl_%1").arg(c.nId));
    if (c.HasStyle("disabled")) w->setEnabled(false);
    w->setVisible(!c.HasStyle("hidden"));
    return w;
}

}  // namespace

bool CTemplateControl::HasStyle(std::string_view style) const {
    for (const auto& s : styles)
        if (s == style) return true;
    return false;
}

// Returns the first match. The controls of a page frame come first in the list, so they win over a
// page control with the same id. The pointer is good as long as the template's control list is not
// changed.
const CTemplateControl* CDialogTemplate::FindControl(int nControlId) const {
    for (const auto& c : controls)
        if (c.nId == nControlId) return &c;
    return nullptr;
}

// Fills `out` only when the whole template is good; on failure it stays as it was and `pError`, if
// given, holds the reason.
bool ParseDialogTemplate(const QByteArray& json, CDialogTemplate& out, std::string* pError) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        if (pError) *pError = "not a JSON object: " + parseError.errorString().toStdString();
        return false;
    }
    const QJsonObject o = doc.object();
    CDialogTemplate t;
    t.nId = o.value("id").toInt(0);
    t.strCaption = o.value("caption").toString().toStdString();
    t.strFont = o.value("font").toString("MS Shell Dlg").toStdString();
    t.nPointSize = o.value("pointSize").toInt(8);
    const QJsonArray size = o.value("size").toArray();
    // Both dimensions must be above zero; a missing or non-numeric entry reads as 0 and is refused
    // here too.
    if (size.size() != 2 || size[0].toInt() <= 0 || size[1].toInt() <= 0) {
        if (pError) *pError = "\"size\" must hold two positive numbers";
        return false;
    }
    t.cx = size[0].toInt();
    t.cy = size[1].toInt();
    // A page template gets the shared frame's controls ahead of its own; the frame's caption, font
    // and size are not used. The frame goes through this same function, so page_frame.json must
    // not ask for the "page" frame itself, or the calls would never end.
    if (o.value("frame").toString() == "page") {
        CDialogTemplate frame;
        const QByteArray frameJson = ReadResource(QStringLiteral(":/templates/page_frame.json"));
        if (frameJson.isEmpty() || !ParseDialogTemplate(frameJson, frame, pError)) {
            // The parser's own message is kept when there is one; this text covers the case where
            // the resource could not be read.
            if (pError && pError->empty()) *pError = "page frame template missing";
            return false;
        }
        t.controls = std::move(frame.controls);
    }
    if (!ParseControls(o.value("controls").toArray(), t.controls, pError)) return false;
    out = std::move(t);
    return true;
}

// Loads a template on first request and keeps it. Nothing is ever taken out of the cache, so the
// returned pointer stays valid while the program runs. The lock is held during parsing, so two
// threads cannot load the same template twice.
const CDialogTemplate* FindDialogTemplate(int nId) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<CDialogTemplate>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(nId);
    if (it != cache.end()) return it->second.get();
    std::unique_ptr<CDialogTemplate> tmpl;
    const QByteArray json = ReadResource(QStringLiteral(":/templates/%1.json").arg(nId));
    if (!json.isEmpty()) {
        tmpl = std::make_unique<CDialogTemplate>();
        std::string error;
        if (!ParseDialogTemplate(json, *tmpl, &error)) {
            qWarning("dialog template %d: %s", nId, error.c_str());
            tmpl.reset();
        }
    }
    // A failed load is cached as null, so a missing or broken template is read, and its warning
    // logged, only once.
    return cache.emplace(nId, std::move(tmpl)).first->second.get();
}

QFont DialogFont(const std::string& face, int nPointSize) {
    // The Windows dialog faces stand for the desktop's sans-serif face.
    QFont font = QApplication::font();
    if (face != "MS Shell Dlg" && face != "MS Shell Dlg 2" && face != "MS Sans Serif" && face != "Tahoma" &&
        !face.empty())
        font.setFamily(QString::fromStdString(face));
    font.setPointSizeF(nPointSize + 1.0);  // Windows' 8 points read like 9 on this desktop
    // The desktop font may be bold; in a dialog only controls with the "bold" style are.
    font.setBold(false);
    return font;
}

// Derives the base units from the font: the average width of the 52 letters and the line height.
// The formula rounds the average to the nearest pixel: a total of 390 gives 15, then 16 / 2 = 8
// for a true average of 7.5. The lower bound of 1 keeps controls from collapsing to nothing.
CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const int total = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nBaseX = std::max(1, (total / 26 + 1) / 2);
    m_nBaseY = std::max(1, fm.height());
}

// Four horizontal units make one base width and eight vertical units one base height. With a base
// width of 7, 50 units give 87.5, rounded to 88 pixels.
int CDialogUnits::ToPixelsX(int du) const { return static_cast<int>(std::lround(du * m_nBaseX / 4.0)); }
int CDialogUnits::ToPixelsY(int du) const { return static_cast<int>(std::lround(du * m_nBaseY / 8.0)); }

// Converts both edges and subtracts, rather than converting the width, so that controls that touch
// in the template also touch on screen. With a base width of 7, x = 3 and cx = 3 give a left edge
// of 5 and a right edge of 11, so a width of 6; a neighbour at x = 6 starts at 11. Converting the
// width alone would give 5 and leave a gap.
QRect CDialogUnits::MapRect(int x, int y, int cx, int cy) const {
    const int left = ToPixelsX(x), top = ToPixelsY(y);
    return QRect(left, top, ToPixelsX(x + cx) - left, ToPixelsY(y + cy) - top);
}

namespace {

// Classes that do not show a caption of their own and so need an accessible name from the template
// or from a label. Buttons, check boxes and group boxes carry their own text.
bool IsInputClass(const std::string& cls) {
    return cls == "edit" || cls == "combobox" || cls == "listview" || cls == "ipaddress" || cls == "progress" ||
           cls == "custom";
}

// Pictures and lines may stand between a label and its control without breaking the link between
// them.
bool IsDecoration(const std::string& cls) { return cls == "bitmap" || cls == "icon" || cls == "frame"; }

// The control's accessible name follows its label, also when the page
// changes the label's text later (SetWindowText).
void NameFromLabel(QWidget* pControl, QLabel* pLabel) {
    // The buddy link lets SetWindowText get from the label to the control, and the property tells
    // it that the name came from there.
    pLabel->setBuddy(pControl);
    pControl->setProperty(kNameFromLabelProperty, true);
    SetAccessibleLabel(pControl, pLabel->text());
}

}  // namespace

// An IP address control takes the label through its own method; other widgets get the plain Qt
// accessible name. A null control is ignored.
void SetAccessibleLabel(QWidget* pControl, const QString& label) {
    if (auto* ip = qobject_cast<CIpAddressCtrl*>(pControl)) ip->SetAccessibleLabel(label);
    else if (pControl) pControl->setAccessibleName(label);
}

// Creates the template's controls as children of `pParent`, keeping two things from one control to
// the next: the open radio group and the last label.
void CreateTemplateControls(QWidget* pParent, const CDialogTemplate& tmpl, const QFont& font,
                            const std::function<void(int)>& onCommand) {
    const CDialogUnits units(font);
    QButtonGroup* radioGroup = nullptr;
    QLabel* label = nullptr;  // the static text before the next control
    for (const auto& c : tmpl.controls) {
        // A group start ends the radio group before it.
        if (c.HasStyle("group")) radioGroup = nullptr;
        QWidget* w = CreateControl(pParent, c, units.MapRect(c.x, c.y, c.cx, c.cy), font, radioGroup);
        // Buttons of all kinds report clicks through `onCommand` with their id, everything else
        // through WM_NOTIFY. The connection holds its own copy of the callback and ends when
        // `pParent` is destroyed.
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && onCommand) {
            const int id = c.nId;
            QObject::connect(button, &QAbstractButton::clicked, pParent, [onCommand, id] { onCommand(id); });
        } else {
            WireControlNotifications(w);
        }
        if (IsInputClass(c.strClass)) {
            // A name given in the template wins over the label in front of the control.
            if (!c.strName.empty()) SetAccessibleLabel(w, QString::fromStdString(c.strName));
            else if (label != nullptr) NameFromLabel(w, label);
        }
        // A label serves only the next control that is not decoration. Label, icon, edit field:
        // the field is named by the label. Label, check box, edit field: the check box uses up the
        // label and the field gets no name from it.
        if (c.strClass == "static") label = qobject_cast<QLabel*>(w);
        else if (!IsDecoration(c.strClass)) label = nullptr;
    }
}

// Gives 0 for null and for a widget that was never given an id.
int GetDlgCtrlID(const QWidget* pControl) {
    if (pControl == nullptr) return 0;
    return pControl->property(kIdProperty).toInt();
}

bool HasControlStyle(const QWidget* pControl, std::string_view style) {
    if (pControl == nullptr) return false;
    const QString wanted = QString::fromUtf8(style.data(), static_cast<qsizetype>(style.size()));
    return pControl->property(kStylesProperty).toStringList().contains(wanted);
}

// Looks at direct children only, so a page nested in another window can use the same ids without
// being found from outside.
QWidget* GetDlgItem(const QWidget* pParent, int nId) {
    if (pParent == nullptr || nId <= 0) return nullptr;
    return pParent->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(nId), Qt::FindDirectChildrenOnly);
}

// Tries the widget types in turn and falls back to the window title. Null fails every cast and
// gives an empty string, which is why GetDlgItemText can pass on a control that was not found.
std::string GetWindowText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text().toStdString();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) return text->toPlainText().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title().toStdString();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText().toStdString();
    if (auto* address = qobject_cast<const CIpAddressCtrl*>(w)) return address->GetText();
    if (w) return w->windowTitle().toStdString();
    return {};
}

void SetWindowText(QWidget* w, std::string_view textView) {
    const QString text = QString::fromUtf8(textView.data(), static_cast<qsizetype>(textView.size()));
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
        // Only a control named by its label follows the new text; one with a name from the
        // template keeps it.
        if (QWidget* buddy = label->buddy(); buddy && buddy->property(kNameFromLabelProperty).toBool())
            SetAccessibleLabel(buddy, text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setPlainText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(w)) box->setTitle(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A drop-down list can only show one of its items, so the text is searched for; no match
        // gives -1 and clears the selection.
        if (combo->isEditable()) combo->setEditText(text);
        else combo->setCurrentIndex(combo->findText(text));
    } else if (w) w->setWindowTitle(text);
}

std::string GetDlgItemText(const QWidget* pParent, int nId) { return GetWindowText(GetDlgItem(pParent, nId)); }
void SetDlgItemText(QWidget* pParent, int nId, std::string_view text) { SetWindowText(GetDlgItem(pParent, nId), text); }

void ShowDlgItem(QWidget* pParent, int nId, bool bShow) {
    if (QWidget* w = GetDlgItem(pParent, nId)) w->setVisible(bShow);
}

void EnableDlgItem(QWidget* pParent, int nId, bool bEnable) {
    if (QWidget* w = GetDlgItem(pParent, nId)) w->setEnabled(bEnable);
}

bool IsDlgButtonChecked(const QWidget* pParent, int nId) {
    auto* b = GetDlgItemAs<QAbstractButton>(pParent, nId);
    return b && b->isChecked();
}

// Setting the state from code does not emit `clicked`, so the window's command callback does not
// run.
void CheckDlgButton(QWidget* pParent, int nId, bool bCheck) {
    if (auto* b = GetDlgItemAs<QAbstractButton>(pParent, nId)) b->setChecked(bCheck);
}

// Puts `pNew` in the place of an existing control, with its id, geometry, font and state.
// Ownership passes in either way: when the id is not found, `pNew` is deleted and null returned,
// so callers go on with the result and not with their own pointer. The old control is deleted,
// which makes earlier pointers to it stale.
QWidget* ReplaceDlgItem(QWidget* pParent, int nId, QWidget* pNew) {
    QWidget* old = GetDlgItem(pParent, nId);
    if (old == nullptr) {
        delete pNew;
        return nullptr;
    }
    // Comes first because stackUnder needs both widgets to have the same parent, and because
    // setParent hides the widget, so its visibility has to be set afterwards.
    pNew->setParent(pParent);
    pNew->setGeometry(old->geometry());
    pNew->setFont(old->font());
    pNew->setProperty(kIdProperty, nId);
    pNew->setObjectName(old->objectName());
    pNew->stackUnder(old);
    // isHidden asks for the control's own state. isVisible would be false for every control while
    // the dialog itself is not on screen yet.
    pNew->setVisible(!old->isHidden());
    pNew->setEnabled(old->isEnabled());
    old->setObjectName(QString());
    delete old;
    return pNew;
}

namespace {
// Null also for a button that belongs to no group, so callers can use group() on the result
// without checking.
QAbstractButton* RadioOf(const QWidget* pParent, int nRadioId) {
    auto* radio = GetDlgItemAs<QAbstractButton>(pParent, nRadioId);
    return radio && radio->group() ? radio : nullptr;
}

// The group's buttons in template order.
QList<QAbstractButton*> RadioGroupButtons(QAbstractButton* radio) {
    QList<QAbstractButton*> buttons = radio->group()->buttons();
    // The index stored at creation decides, so the result does not depend on the order in which
    // QButtonGroup hands out its buttons.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
        return a->property(kRadioIndexProperty).toInt() < b->property(kRadioIndexProperty).toInt();
    });
    return buttons;
}
}  // namespace

// Any radio button of the group may be named. The result is a position in the group, not a control
// id, and -1 when no button is checked.
int GetCheckedRadioIndex(const QWidget* pParent, int nRadioId) {
    QAbstractButton* radio = RadioOf(pParent, nRadioId);
    if (radio == nullptr) return -1;
    const QList<QAbstractButton*> buttons = RadioGroupButtons(radio);
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) return i;
    return -1;
}

void CheckRadioIndex(QWidget* pParent, int nRadioId, int nIndex) {
    QAbstractButton* radio = RadioOf(pParent, nRadioId);
    if (radio == nullptr) return;
    const QList<QAbstractButton*> buttons = RadioGroupButtons(radio);
    QButtonGroup* group = radio->group();
    // An exclusive group cannot be emptied button by button.
    group->setExclusive(false);
    // With three buttons, index 1 checks the second and clears the others; an index outside the
    // group, such as -1, leaves none checked.
    for (int i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i == nIndex);
    group->setExclusive(true);
}

// The ids are in the same order as the indexes of GetCheckedRadioIndex, so entry i is the id of
// the button at index i. Empty when the control is missing or in no group.
std::vector<int> GetRadioGroupIds(const QWidget* pParent, int nRadioId) {
    std::vector<int> ids;
    if (QAbstractButton* radio = RadioOf(pParent, nRadioId))
        for (QAbstractButton* b : RadioGroupButtons(radio)) ids.push_back(GetDlgCtrlID(b));
    return ids;
}

// Returns the new item's index, or -1 without a combo box. Qt selects the first item added to an
// empty combo box, so a caller that wants no selection sets it to -1 after filling.
int ComboAddString(QWidget* pParent, int nId, std::string_view text, std::uintptr_t data) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    if (combo == nullptr) return -1;
    combo->addItem(QString::fromUtf8(text.data(), qsizetype(text.size())), QVariant::fromValue<quintptr>(quintptr(data)));
    return combo->count() - 1;
}

void ComboResetContent(QWidget* pParent, int nId) {
    if (auto* combo = GetDlgItemAs<QComboBox>(pParent, nId)) combo->clear();
}

int ComboGetCount(const QWidget* pParent, int nId) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    return combo ? combo->count() : 0;
}

// Returns -1 both when nothing is selected and when there is no such combo box.
int ComboGetCurSel(const QWidget* pParent, int nId) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    return combo ? combo->currentIndex() : -1;
}

// An index out of range clears the selection. The parent hears no SelChange, because that is tied
// to `activated`, which only the user's choice emits.
void ComboSetCurSel(QWidget* pParent, int nId, int nIndex) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    if (combo == nullptr) return;
    combo->setCurrentIndex(nIndex >= 0 && nIndex < combo->count() ? nIndex : -1);
}

// Returns 0 for a missing combo box or item as well, so an item whose data is 0 looks the same as
// none.
std::uintptr_t ComboGetItemData(const QWidget* pParent, int nId, int nIndex) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    if (combo == nullptr || nIndex < 0 || nIndex >= combo->count()) return 0;
    return std::uintptr_t(combo->itemData(nIndex).value<quintptr>());
}

bool ComboSetItemData(QWidget* pParent, int nId, int nIndex, std::uintptr_t data) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    if (combo == nullptr || nIndex < 0 || nIndex >= combo->count()) return false;
    combo->setItemData(nIndex, QVariant::fromValue<quintptr>(quintptr(data)));
    return true;
}

std::string ComboGetItemText(const QWidget* pParent, int nId, int nIndex) {
    auto* combo = GetDlgItemAs<QComboBox>(pParent, nId);
    if (combo == nullptr || nIndex < 0 || nIndex >= combo->count()) return {};
    return combo->itemText(nIndex).toStdString();
}

void LimitDlgItemText(QWidget* pParent, int nId, int nChars) {
    QWidget* w = GetDlgItem(pParent, nId);
    QLineEdit* edit = qobject_cast<QLineEdit*>(w);
    // For a drop-down list the line edit is null and the call does nothing; multi-line edit fields
    // are not affected either.
    if (auto* combo = qobject_cast<QComboBox*>(w)) edit = combo->lineEdit();
    // Zero or a negative count goes back to 32767, the default maximum of QLineEdit.
    if (edit) edit->setMaxLength(nChars > 0 ? nChars : 32767);
}

QIcon LoadSystemIcon(SystemIcon icon) {
    const char* themeName = "dialog-warning";
    QStyle::StandardPixmap standard = QStyle::SP_MessageBoxWarning;
    switch (icon) {
        case SystemIcon::Information:
            themeName = "dialog-information";
            standard = QStyle::SP_MessageBoxInformation;
            break;
        case SystemIcon::Error:
            themeName = "dialog-error";
            standard = QStyle::SP_MessageBoxCritical;
            break;
        case SystemIcon::Question:
            themeName = "dialog-question";
            standard = QStyle::SP_MessageBoxQuestion;
            break;
        case SystemIcon::Warning: break;
    }
    // The desktop theme's icon comes first, so that dialogs match other programs; the style's own
    // picture steps in when the theme has none.
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (!themed.isNull()) return themed;
    return QApplication::style()->standardIcon(standard);
}

void SetDlgItemSystemIcon(QWidget* pParent, int nId, SystemIcon icon) {
    auto* label = GetDlgItemAs<QLabel>(pParent, nId);
    if (label == nullptr) return;
    // Uses the label's present size, so the icon fits whatever geometry the template gave it and
    // stays square.
    const int side = std::min(label->width(), label->height());
    label->setPixmap(LoadSystemIcon(icon).pixmap(side, side));
}

void SetDlgItemFont(QWidget* pParent, int nId, const QFont& font) {
    if (QWidget* w = GetDlgItem(pParent, nId)) w->setFont(font);
}

// Drops single ampersands and turns a double one into one: "&Save && Close" becomes "Save &
// Close". An ampersand at the very end has no partner and is dropped too.
std::string StripMnemonic(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                // Skips the second ampersand of the pair; otherwise it would be taken as the start
                // of a new mark.
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace kvr
