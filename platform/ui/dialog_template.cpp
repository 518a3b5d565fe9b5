/*
 * Turns JSON dialog templates into Qt child widgets and gives access to them by control number.
 * FindDialogTemplate() reads an embedded template through ParseDialogTemplate() and keeps it in a
 * cache guarded by a mutex. CreateTemplateControls() then converts the dialog units to pixels and
 * has CreateControl() make one widget per entry. Each widget carries its number as a property and,
 * if positive, in its object name; GetDlgItem() searches by that name, and the text, state and
 * replacement helpers build on it. The parent widget owns the controls.
 */
#include "platform/ui/dialog_template.h"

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
#include <QTreeWidget>

#include "platform/ui/image_resources.h"

namespace kvr {

namespace {

// Dynamic properties set on the widgets by CreateControl() and read back by GetDlgCtrlID() and
// HasControlStyle().
constexpr const char* kIdProperty = "kvr_id";
constexpr const char* kStylesProperty = "kvr_styles";

// Appends to `out`, so controls already there, such as those of the page frame, stay in front. One
// bad entry fails the whole list and leaves the earlier ones in `out`; ParseDialogTemplate()
// therefore passes its local template.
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
        // A missing rect reads as an empty array and fails the size test below. Entries that are
        // not whole numbers read as 0 and are accepted.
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
        out.push_back(std::move(c));
    }
    return true;
}

// Gives an empty array for a resource that cannot be opened as well as for an empty one; the
// callers treat both as missing.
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
    // Top has to be cleared first, since an alignment may hold only one vertical flag.
    if (c.HasStyle("vcenter")) a = (a & ~Qt::AlignTop) | Qt::AlignVCenter;
    label->setAlignment(a);
}

// Makes one widget: the class picks the type, then the common part at the end sets font, geometry,
// number, styles and state. `radioGroup` carries the open group from one call to the next and is
// changed here when a radio button starts a new one.
QWidget* CreateControl(QWidget* parent, const CTemplateControl& c, const QRect& rect, const QFont& font,
                       QButtonGroup*& radioGroup) {
    QWidget* w = nullptr;
    const QString text = QString::fromStdString(c.strText);
    const std::string& cls = c.strClass;
    if (cls == "static") {
        auto* label = new QLabel(parent);
        // Plain text keeps QLabel from guessing, so template text that looks like markup is shown
        // literally.
        label->setTextFormat(Qt::PlainText);
        // A label without a buddy would draw the "&" itself, so it is removed unless "noprefix"
        // asks for the text as it stands.
        label->setText(c.HasStyle("noprefix") ? text : QString::fromStdString(StripMnemonic(c.strText)));
        label->setWordWrap(!c.HasStyle("nowrap"));
        SetLabelAlignment(label, c);
        if (c.HasStyle("sunken")) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = label;
    } else if (cls == "bitmap" || cls == "icon") {
        auto* label = new QLabel(parent);
        label->setAlignment(c.HasStyle("center") ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        if (!c.strImage.empty()) {
            QSize size = rect.size();
            if (cls == "icon") {
                // Icons keep their square shape inside the control and are
                // not drawn larger than they were made.
                int side = std::min(rect.width(), rect.height());
                const QSize natural = ResourceImageSize(c.strImage);
                // A 40 x 32 control gives a side of 32; a picture made at 24 x 24 lowers it to 24,
                // while one of 48 x 48 leaves it at 32. When the natural size is unknown, the
                // control alone decides.
                if (!natural.isEmpty()) side = std::min(side, std::max(natural.width(), natural.height()));
                size = QSize(side, side);
            }
            const QImage image = LoadResourceImage(c.strImage, size);
            // A picture that cannot be loaded leaves an empty label, so the control still exists
            // and can be found by its number.
            if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
        }
        w = label;
    } else if (cls == "frame") {
        auto* frame = new QFrame(parent);
        // The limits are pixels, not dialog units: with a vertical base of 16, a frame one unit
        // high becomes 2 pixels and is drawn as a line.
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
            auto* edit = new QLineEdit(parent);
            edit->setText(text);
            edit->setReadOnly(c.HasStyle("readonly"));
            if (c.HasStyle("password")) edit->setEchoMode(QLineEdit::Password);
            w = edit;
        }
    } else if (cls == "button") {
        auto* button = new QPushButton(text, parent);
        if (c.HasStyle("default")) button->setDefault(true);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press whichever has the focus instead of the "default" one.
        button->setAutoDefault(false);
        w = button;
    } else if (cls == "checkbox") {
        w = new QCheckBox(text, parent);
    } else if (cls == "radio") {
        auto* radio = new QRadioButton(text, parent);
        // Which buttons exclude each other is left to the QButtonGroup, not to the common parent,
        // so one dialog can hold several independent groups.
        radio->setAutoExclusive(false);
        // Radios A, B, C, D in a row with "group" on A and C form the groups A-B and C-D. Without
        // an open group, a radio button starts one even if it lacks the style.
        if (radioGroup == nullptr || c.HasStyle("group")) {
            radioGroup = new QButtonGroup(parent);
            radioGroup->setExclusive(true);
        }
        radioGroup->addButton(radio);
        w = radio;
    } else if (cls == "groupbox") {
        auto* box = new QGroupBox(QString::fromStdString(StripMnemonic(c.strText)), parent);
        w = box;
    } else if (cls == "combobox") {
        auto* combo = new QComboBox(parent);
        combo->setEditable(!c.HasStyle("dropdownlist"));
        w = combo;
    } else if (cls == "listview") {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->header()->setSectionsMovable(false);
        w = list;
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
    // Several controls may share the number 0 or -1, so these get no name and GetDlgItem() cannot
    // reach them.
    if (c.nId > 0) w->setObjectName(QStringLiteral("ctl_%1").arg(c.nId));
    if (c.HasStyle("disabled")) w->setEnabled(false);
    // A child added to a parent that is already on screen stays hidden until it is shown
    // explicitly.
    w->setVisible(!c.HasStyle("hidden"));
    return w;
}

}  // namespace

bool CTemplateControl::HasStyle(std::string_view style) const {
    for (const auto& s : styles)
        if (s == style) return true;
    return false;
}

// With duplicate numbers the first control wins, which puts those of the page frame before the
// template's own. The pointer leads into `controls` and is valid only until that vector changes.
const CTemplateControl* CDialogTemplate::FindControl(int nControlId) const {
    for (const auto& c : controls)
        if (c.nId == nControlId) return &c;
    return nullptr;
}

// Works on a local template and moves it to `out` at the very end, so a failure leaves `out`
// untouched.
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
    if (size.size() != 2 || size[0].toInt() <= 0 || size[1].toInt() <= 0) {
        if (pError) *pError = "\"size\" must hold two positive numbers";
        return false;
    }
    t.cx = size[0].toInt();
    t.cy = size[1].toInt();
    if (o.value("frame").toString() == "page") {
        CDialogTemplate frame;
        const QByteArray frameJson = ReadResource(QStringLiteral(":/templates/page_frame.json"));
        // The frame goes through this same function, so page_frame.json must not ask for the
        // "page" frame itself or the recursion would not end. Only its controls are taken over;
        // its size, caption and font are dropped.
        if (frameJson.isEmpty() || !ParseDialogTemplate(frameJson, frame, pError)) {
            // A parse error in the frame has already filled the message. It is still empty only
            // when the resource could not be read, provided the caller passed in an empty string.
            if (pError && pError->empty()) *pError = "page frame template missing";
            return false;
        }
        t.controls = std::move(frame.controls);
    }
    if (!ParseControls(o.value("controls").toArray(), t.controls, pError)) return false;
    out = std::move(t);
    return true;
}

// The mutex is held during loading too, so two threads cannot load the same template twice. The
// result belongs to the cache and must not be deleted.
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
    // A missing or malformed template is stored as null, so it is neither read nor warned about
    // again. The map holds pointers, so templates handed out earlier stay where they are as it
    // grows.
    return cache.emplace(nId, std::move(tmpl)).first->second.get();
}

// Starts from a copy of the application font, so whatever is not set here, such as italics,
// carries over from the desktop. An empty face keeps the desktop's family.
QFont DialogFont(const std::string& face, int nPointSize) {
    // The Windows dialog faces stand for the desktop's sans-serif face.
    QFont font = QApplication::font();
    if (face != "MS Shell Dlg" && face != "MS Shell Dlg 2" && face != "MS Sans Serif" && face != "Tahoma" &&
        !face.empty())
        font.setFamily(QString::fromStdString(face));
    font.setPointSizeF(nPointSize + 1.0);  // Windows' 8 points read like 9 on this desktop
    font.setBold(false);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const int total = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so total / 26 is twice the average width, and adding 1 before
    // halving rounds it. A total of 390 gives 15, then 16 / 2 = 8 for an average of 7.5. The lower
    // limit of 1 keeps the base from becoming zero.
    m_nBaseX = std::max(1, (total / 26 + 1) / 2);
    m_nBaseY = std::max(1, fm.height());
}

// Dividing by 4.0 keeps the fraction for lround, which rounds halves away from zero: 10 units at a
// base of 7 are 17.5 and become 18 pixels.
int CDialogUnits::ToPixelsX(int du) const { return static_cast<int>(std::lround(du * m_nBaseX / 4.0)); }
int CDialogUnits::ToPixelsY(int du) const { return static_cast<int>(std::lround(du * m_nBaseY / 8.0)); }

// Converts both edges and subtracts, so that controls which touch in the template also touch in
// pixels. At a base of 7, x = 2 with cx = 1 runs from 4 to 5, and a neighbour at x = 3 starts at
// 5. Converting cx alone would give a width of 2 and an overlap of one pixel.
QRect CDialogUnits::MapRect(int x, int y, int cx, int cy) const {
    const int left = ToPixelsX(x), top = ToPixelsY(y);
    return QRect(left, top, ToPixelsX(x + cx) - left, ToPixelsY(y + cy) - top);
}

// Creates the controls in template order, which also sets their stacking and default tab order.
void CreateTemplateControls(QWidget* pParent, const CDialogTemplate& tmpl, const QFont& font,
                            const std::function<void(int)>& onCommand) {
    const CDialogUnits units(font);
    QButtonGroup* radioGroup = nullptr;
    for (const auto& c : tmpl.controls) {
        QWidget* w = CreateControl(pParent, c, units.MapRect(c.x, c.y, c.cx, c.cy), font, radioGroup);
        // Any other control ends the open group, so radio buttons after, say, a label start a new
        // one even without the "group" style.
        if (c.strClass != "radio") radioGroup = nullptr;
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && onCommand) {
            const int id = c.nId;
            // With pParent as context, the connection ends when the parent is destroyed. Each
            // handler holds its own copy of onCommand and the number, so the template is not
            // needed later. Qt sends clicked for user clicks but not for setChecked(), so
            // CheckDlgButton() does not trigger a command.
            QObject::connect(button, &QAbstractButton::clicked, pParent, [onCommand, id] { onCommand(id); });
        }
    }
}

// Returns 0 for a null pointer and for a widget that never got a number, so 0 does not prove that
// the control came from a template.
int GetDlgCtrlID(const QWidget* pControl) {
    if (pControl == nullptr) return 0;
    return pControl->property(kIdProperty).toInt();
}

// A widget put in by ReplaceDlgItem() has no styles, because only the number is carried over.
bool HasControlStyle(const QWidget* pControl, std::string_view style) {
    if (pControl == nullptr) return false;
    const QString wanted = QString::fromUtf8(style.data(), static_cast<qsizetype>(style.size()));
    return pControl->property(kStylesProperty).toStringList().contains(wanted);
}

// Looks at direct children only, so a nested page can reuse the same numbers. A control moved into
// another container is no longer found through its old parent.
QWidget* GetDlgItem(const QWidget* pParent, int nId) {
    if (pParent == nullptr || nId <= 0) return nullptr;
    return pParent->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(nId), Qt::FindDirectChildrenOnly);
}

// qobject_cast gives null for null, so a missing control falls through every test and yields an
// empty string. Widgets of other types answer with their window title.
std::string GetWindowText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text().toStdString();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) return text->toPlainText().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title().toStdString();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText().toStdString();
    if (w) return w->windowTitle().toStdString();
    return {};
}

// Takes the text as it is: a label shows an "&" literally, while a button reads it as a mnemonic.
// A null widget is ignored, which lets SetDlgItemText() pass on a failed lookup.
void SetWindowText(QWidget* w, std::string_view textView) {
    const QString text = QString::fromUtf8(textView.data(), static_cast<qsizetype>(textView.size()));
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setPlainText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(w)) box->setTitle(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w)) {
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

// In an exclusive group, checking one radio button releases the others, but Qt ignores an attempt
// to uncheck the one that is checked. To change the choice, check another button.
void CheckDlgButton(QWidget* pParent, int nId, bool bCheck) {
    if (auto* b = GetDlgItemAs<QAbstractButton>(pParent, nId)) b->setChecked(bCheck);
}

// The old control is deleted at once, so do not call this from one of its own signals. Its
// connections go with it, including the one to onCommand, and the caller has to connect pNew
// itself.
QWidget* ReplaceDlgItem(QWidget* pParent, int nId, QWidget* pNew) {
    QWidget* old = GetDlgItem(pParent, nId);
    if (old == nullptr) {
        delete pNew;
        return nullptr;
    }
    pNew->setParent(pParent);
    pNew->setGeometry(old->geometry());
    pNew->setFont(old->font());
    pNew->setProperty(kIdProperty, nId);
    pNew->setObjectName(old->objectName());
    // Stacking works only between siblings, so this has to come after setParent().
    pNew->stackUnder(old);
    pNew->setVisible(old->isVisible());
    pNew->setEnabled(old->isEnabled());
    // Gives up the name before the deletion, so a lookup made while the old control is being
    // destroyed finds pNew.
    old->setObjectName(QString());
    delete old;
    return pNew;
}

void SetDlgItemFont(QWidget* pParent, int nId, const QFont& font) {
    if (QWidget* w = GetDlgItem(pParent, nId)) w->setFont(font);
}

// Scans from left to right and takes "&&" as a pair: "&Next" gives "Next", "A && B" gives "A & B",
// and "&&&x" gives "&x". A single "&" at the end is dropped.
std::string StripMnemonic(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace kvr
