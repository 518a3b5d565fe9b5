/*
 * Presents four digit-only line edits and the dots between them as one address field with a single
 * frame. A key pressed in an octet goes to OnFieldKey first, which moves between octets, refuses
 * unfit digits or hands the key back to the line edit. A changed octet reaches OnFieldEdited,
 * which emits addressChanged and tells the parent; m_bSetting mutes that while the whole address
 * is written, so the caller sends one notice at the end. The octets are children with their own
 * palettes and geometry, so style, font, size and read-only changes are passed down to them.
 * Screen readers get the control as one editable text through the accessible class at the end.
 */
#include "ui/framework/ip_address_ctrl.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include "ui/framework/control_notify.h"

namespace kvr {

namespace {

// An octet: empty or a number 0..255 of at most three digits (typed or
// pasted).
class COctetValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Guards text that does not pass through OnFieldKey's digit check, such as a paste with
    // Ctrl+V. There is no Intermediate state: "256" and "1a" are refused outright, while an empty
    // octet is Acceptable because blank is a legal value.
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) return Acceptable;
        if (input.size() > 3) return Invalid;
        for (QChar c : input)
            if (c < u'0' || c > u'9') return Invalid;
        // At most three digits get this far, so the number is 999 at worst and toInt cannot
        // overflow.
        return input.toInt() <= 255 ? Acceptable : Invalid;
    }
};

}  // namespace

// One octet field; its keys go to the control first.
class COctetEdit : public QLineEdit {
public:
    COctetEdit(CIpAddressCtrl* pCtrl, int nField) : QLineEdit(pCtrl), m_pCtrl(pCtrl), m_nField(nField) {}

protected:
    void keyPressEvent(QKeyEvent* pEvent) override {
        // A true result means the control has dealt with the key; passing it on as well would
        // insert a digit twice.
        if (!m_pCtrl->OnFieldKey(m_nField, pEvent)) QLineEdit::keyPressEvent(pEvent);
    }

private:
    // The control is also the parent widget, which owns and deletes this edit.
    CIpAddressCtrl* m_pCtrl;
    int m_nField;
};

CIpAddressCtrl::CIpAddressCtrl(QWidget* pParent) : QWidget(pParent) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    for (int i = 0; i < kFieldCount; ++i) {
        auto* field = new COctetEdit(this, i);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new COctetValidator(field));
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        // Tab enters the control at the first octet and leaves it from any
        // octet; the other octets are reached with ".", the arrows or the
        // mouse.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        // textChanged also fires for setText, not just for typing, which is why the address
        // setters need m_bSetting.
        connect(field, &QLineEdit::textChanged, this, [this, i] { OnFieldEdited(i); });
        m_fields[size_t(i)] = field;
        if (i + 1 < kFieldCount) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setAccessibleName(QString());
            m_dots[size_t(i)] = dot;
        }
    }
    // Focus given to the control itself lands in the first octet.
    setFocusProxy(m_fields[0]);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Names the octets even if no label is ever given: "octet 1 of 4".
    SetAccessibleLabel(QString());
    // Comes last because it touches every octet and dot, which must all exist by then.
    LayoutFields();
}

CIpAddressCtrl::~CIpAddressCtrl() = default;

QLineEdit* CIpAddressCtrl::Field(int nField) const {
    if (nField < 0 || nField >= kFieldCount) return nullptr;
    return m_fields[size_t(nField)];
}

// A blank octet and an index outside 0..3 both give -1.
int CIpAddressCtrl::GetField(int nField) const {
    const QLineEdit* field = Field(nField);
    if (field == nullptr || field->text().isEmpty()) return -1;
    return field->text().toInt();
}

// Called on its own, this notifies through OnFieldEdited like typing does. Values above 255 are
// capped, so 300 is shown as "255", and any negative value blanks the octet.
void CIpAddressCtrl::SetField(int nField, int nValue) {
    QLineEdit* field = Field(nField);
    if (field == nullptr) return;
    const QString text = nValue < 0 ? QString() : QString::number(std::min(nValue, 255));
    // Text that is already right is left alone, which keeps the cursor and selection where they
    // are.
    if (field->text() != text) field->setText(text);
}

int CIpAddressCtrl::GetFilledCount() const {
    int n = 0;
    for (const QLineEdit* field : m_fields)
        if (!field->text().isEmpty()) ++n;
    return n;
}

int CIpAddressCtrl::GetAddress(uint32_t& dwAddress) const {
    dwAddress = 0;
    // Shifts the earlier octets up a byte for each new one, a blank counting as 0. The octets 10,
    // blank, 0, 1 give 0x0A000001 and a return value of 3, which is how a caller tells a blank
    // from a typed 0.
    for (int i = 0; i < kFieldCount; ++i) dwAddress = (dwAddress << 8) | uint32_t(std::max(0, GetField(i)));
    return GetFilledCount();
}

int CIpAddressCtrl::GetAddress(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3) const {
    uint32_t value = 0;
    const int n = GetAddress(value);
    b0 = uint8_t(value >> 24);
    b1 = uint8_t(value >> 16);
    b2 = uint8_t(value >> 8);
    b3 = uint8_t(value);
    return n;
}

// The top byte is the first octet: 0xC0A80114 is shown as 192.168.1.20.
void CIpAddressCtrl::SetAddress(uint32_t dwAddress) {
    SetAddress(uint8_t(dwAddress >> 24), uint8_t(dwAddress >> 16), uint8_t(dwAddress >> 8), uint8_t(dwAddress));
}

void CIpAddressCtrl::SetAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const std::array<int, 4> values{b0, b1, b2, b3};
    // Without the flag each changed octet would notify by itself, and a handler could read an
    // address that is half old and half new. The single notice below is sent even when the address
    // was the same already.
    m_bSetting = true;
    for (int i = 0; i < kFieldCount; ++i) SetField(i, values[size_t(i)]);
    m_bSetting = false;
    emit addressChanged();
    NotifyParent(this, NotifyCode::EditChange);
}

// Works like SetAddress, with -1 as the value that blanks an octet.
void CIpAddressCtrl::ClearAddress() {
    m_bSetting = true;
    for (int i = 0; i < kFieldCount; ++i) SetField(i, -1);
    m_bSetting = false;
    emit addressChanged();
    NotifyParent(this, NotifyCode::EditChange);
}

void CIpAddressCtrl::SetFieldFocus(int nField) {
    // Clamping means Field cannot return null here: -1 goes to the first octet and 7 to the last.
    QLineEdit* field = Field(std::clamp(nField, 0, kFieldCount - 1));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

int CIpAddressCtrl::GetFocusField() const {
    for (int i = 0; i < kFieldCount; ++i)
        if (m_fields[size_t(i)]->hasFocus()) return i;
    return -1;
}

std::string CIpAddressCtrl::GetText() const {
    if (IsBlank()) return {};
    QStringList parts;
    // Going through the number drops leading zeros, so an octet typed as "010" reads "10".
    for (int i = 0; i < kFieldCount; ++i) parts << (GetField(i) < 0 ? QString() : QString::number(GetField(i)));
    return parts.join(QLatin1Char('.')).toStdString();
}

void CIpAddressCtrl::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    for (QLineEdit* field : m_fields) field->setReadOnly(bReadOnly);
    // The octets have palettes of their own, so repainting the control alone would leave their
    // backgrounds unchanged.
    ApplyFieldColours();
    update();
}

void CIpAddressCtrl::OnFieldEdited(int) {
    if (m_bSetting) return;
    emit addressChanged();
    NotifyParent(this, NotifyCode::EditChange);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, QString::fromStdString(GetText()));
        QAccessible::updateAccessibility(&event);
    }
}

// Returns true when the key is used up, including keys that are refused with a beep. Movement keys
// are tested first, then separators, then digits; what falls through to false gets the normal
// line-edit behaviour.
bool CIpAddressCtrl::OnFieldKey(int nField, QKeyEvent* pEvent) {
    QLineEdit* field = m_fields[size_t(nField)];
    auto moveTo = [this](int n, bool bSelectAll, bool bAtEnd) {
        QLineEdit* target = m_fields[size_t(n)];
        target->setFocus(Qt::OtherFocusReason);
        if (bSelectAll) target->selectAll();
        else target->setCursorPosition(bAtEnd ? int(target->text().size()) : 0);
    };
    // Keypad and Shift are masked out so that digits from the keypad, or typed with Shift held,
    // are still checked here.
    const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::NoModifier) return false;  // Ctrl+C, Ctrl+V, ... as usual
    const QString text = pEvent->text();
    switch (pEvent->key()) {
        case Qt::Key_Backspace:
            // With nothing to delete to the left, the key steps back without removing a digit from
            // the previous octet. In the first octet it is swallowed.
            if (field->text().isEmpty() || (field->cursorPosition() == 0 && !field->hasSelectedText())) {
                if (nField > 0) moveTo(nField - 1, false, true);
                return true;
            }
            return false;
        case Qt::Key_Left:
            // With a selection the line edit keeps the key, so Left first collapses the selection
            // instead of leaving the octet.
            if (field->cursorPosition() == 0 && !field->hasSelectedText() && nField > 0) {
                moveTo(nField - 1, false, true);
                return true;
            }
            return false;
        case Qt::Key_Right:
            if (field->cursorPosition() == field->text().size() && !field->hasSelectedText() &&
                nField + 1 < kFieldCount) {
                moveTo(nField + 1, false, false);
                return true;
            }
            return false;
        default: break;
    }
    if (text.size() != 1 || !text.at(0).isPrint()) return false;  // Delete, Home, Enter, ...
    const QChar c = text.at(0);
    if (c == u'.' || c == u',' || c == u' ') {
        // Typing "192.168" works because of the empty and selection tests. The 2 completes the
        // octet and moves on, and the "." then finds the next octet empty or fully selected and is
        // swallowed; otherwise it would skip an octet.
        if (!field->text().isEmpty() && !field->hasSelectedText() && nField + 1 < kFieldCount)
            moveTo(nField + 1, true, false);
        return true;
    }
    if (c < u'0' || c > u'9' || field->isReadOnly()) {
        QApplication::beep();
        return true;
    }
    // The octet as it would read with the digit typed.
    QString after = field->text();
    // Works out the result before touching the field. "25" with a 6 typed at the end would read
    // "256" and is refused, while a 5 gives "255". A selection is removed first because insert()
    // below replaces it too.
    int cursor = field->cursorPosition();
    if (field->hasSelectedText()) {
        cursor = field->selectionStart();
        after.remove(cursor, int(field->selectedText().size()));
    }
    after.insert(cursor, c);
    if (after.size() > 3 || after.toInt() > 255) {
        QApplication::beep();
        return true;
    }
    // Emits textChanged, so the parent hears EditChange while the focus is still in this octet.
    field->insert(QString(c));
    // The cursor must have ended up behind the third digit. Typing 2 inside "15" gives "125" with
    // the cursor at 2, and the focus stays for further editing.
    if (after.size() == 3 && field->cursorPosition() == 3 && nField + 1 < kFieldCount) moveTo(nField + 1, true, false);
    return true;
}

bool CIpAddressCtrl::focusNextPrevChild(bool bNext) {
    // Shift+Tab from a later octet leaves the control too: step back to
    // the first octet (the focus stays inside, so nobody is told), then on.
    if (!bNext && GetFocusField() > 0) m_fields[0]->setFocus(Qt::BacktabFocusReason);
    return QWidget::focusNextPrevChild(bNext);
}

QSize CIpAddressCtrl::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("000.000.000.000")) + 16, fm.height() + 8};
}

void CIpAddressCtrl::LayoutFields() {
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const QRect inner = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).isValid()
                            ? rect().adjusted(option.lineWidth, option.lineWidth, -option.lineWidth, -option.lineWidth)
                            : rect();
    const int dotWidth = std::max(3, fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2);
    // The division rounds down: an inner width of 160 with dots of 6 gives (160 - 18) / 4 = 35 per
    // octet, leaving 2 pixels free at the right. The minimum of 1 keeps the width positive in a
    // very narrow control.
    const int fieldWidth = std::max(1, (inner.width() - dotWidth * (kFieldCount - 1)) / kFieldCount);
    int x = inner.left();
    for (int i = 0; i < kFieldCount; ++i) {
        m_fields[size_t(i)]->setGeometry(x, inner.top(), fieldWidth, inner.height());
        x += fieldWidth;
        if (i + 1 < kFieldCount) {
            m_dots[size_t(i)]->setGeometry(x, inner.top(), dotWidth, inner.height());
            x += dotWidth;
        }
    }
}

void CIpAddressCtrl::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    LayoutFields();
}

void CIpAddressCtrl::changeEvent(QEvent* pEvent) {
    QWidget::changeEvent(pEvent);
    // Dot width depends on the font and frame width on the style, so both changes move the octets.
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange) LayoutFields();
    if (pEvent->type() == QEvent::PaletteChange) ApplyFieldColours();
}

void CIpAddressCtrl::paintEvent(QPaintEvent*) {
    // One line-edit frame around the four octets; a read-only control
    // shows the window colour like any read-only field.
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (m_bReadOnly) option.state |= QStyle::State_ReadOnly;
    // The focus sits in a child octet, so initFrom does not report it for the control and the
    // frame needs it set by hand.
    if (GetFocusField() >= 0) option.state |= QStyle::State_HasFocus;
    if (m_bReadOnly) option.palette.setBrush(QPalette::Base, option.palette.window());
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void CIpAddressCtrl::ApplyFieldColours() {
    // Starts from the control's own palette each time, so leaving read-only mode brings the normal
    // Base colour back. Since the new palette goes to the octets alone, changeEvent is not
    // triggered again for the control.
    QPalette p = palette();
    if (m_bReadOnly)
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setBrush(group, QPalette::Base, p.brush(group, QPalette::Window));
    for (QLineEdit* field : m_fields) field->setPalette(p);
}

void CIpAddressCtrl::SetAccessibleLabel(const QString& label) {
    setAccessibleName(label);
    // With an empty label the text would start with a space, which trimmed() removes.
    for (int i = 0; i < kFieldCount; ++i)
        m_fields[size_t(i)]->setAccessibleName(
            QStringLiteral("%1 octet %2 of %3").arg(label).arg(i + 1).arg(kFieldCount).trimmed());
}

// --- accessibility ----------------------------------------------------------

namespace {

class CIpAddressAccessible : public QAccessibleWidget {
public:
    explicit CIpAddressAccessible(CIpAddressCtrl* pCtrl) : QAccessibleWidget(pCtrl, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        auto* ctrl = static_cast<CIpAddressCtrl*>(widget());
        if (t == QAccessible::Value) return QString::fromStdString(ctrl->GetText());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        auto* ctrl = static_cast<CIpAddressCtrl*>(widget());
        // The widget itself does not hold the focus, one of its octets does, so the base class
        // state is overridden.
        s.focused = ctrl->GetFocusField() >= 0;
        s.readOnly = ctrl->IsReadOnly();
        return s;
    }
};

// The class name must match the meta-object name, namespace included, and it is what makes the
// cast below valid. Returning null lets Qt go on looking for another interface.
QAccessibleInterface* IpAddressAccessibleFactory(const QString& className, QObject* pObject) {
    if (className == QLatin1String("kvr::CIpAddressCtrl") && pObject && pObject->isWidgetType())
        return new CIpAddressAccessible(static_cast<CIpAddressCtrl*>(pObject));
    return nullptr;
}

}  // namespace

void InstallIpAddressAccessibility() {
    static bool bInstalled = false;
    if (bInstalled) return;
    bInstalled = true;
    QAccessible::installFactory(IpAddressAccessibleFactory);
}

}  // namespace kvr
