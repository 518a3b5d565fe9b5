#pragma once
// The IP address control: four octet fields in one frame, separated by
// dots. Each octet may be blank; an octet holds 0..255.
//
// Typing: digits only; a digit that would make the octet larger than 255 is
// refused with a beep; the third digit of an octet, and "." in an octet that
// is not empty, move on to the next octet (its text selected); Backspace in
// an empty octet, and Left at the start of an octet, move back to the end of
// the previous one; Right at the end of an octet moves to the next. Tab
// leaves the control.
//
// Notifications to the parent window (control_notify.h): SetFocus when the
// focus enters the control from outside (not when it moves between its
// octets), KillFocus when it leaves, EditChange when an octet changes.
//
// Template class "ipaddress". Accessible name: the control's label;
// accessible value: the dotted address with blank octets left empty.
#include <array>
#include <cstdint>
#include <string>

#include <QWidget>

class QLineEdit;
class QLabel;

namespace kvr {

class CIpAddressCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFieldCount = 4;

    explicit CIpAddressCtrl(QWidget* pParent = nullptr);
    ~CIpAddressCtrl() override;

    // The number of octets that are not blank (0..4); `dwAddress` gets the
    // address in host order (first octet in the top byte), blank octets 0.
    int GetAddress(uint32_t& dwAddress) const;
    int GetAddress(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3) const;
    // All four octets filled in.
    void SetAddress(uint32_t dwAddress);
    void SetAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    // Makes every octet blank.
    void ClearAddress();
    bool IsBlank() const { return GetFilledCount() == 0; }
    int GetFilledCount() const;

    // Octet nField (0..3): its value, or -1 when blank; set (-1 = blank).
    int GetField(int nField) const;
    void SetField(int nField, int nValue);
    // Puts the keyboard focus into octet nField (0..3), its text selected.
    void SetFieldFocus(int nField);
    // The octet that has the focus, or -1.
    int GetFocusField() const;

    // "a.b.c.d" with blank octets left empty ("10...1"), "" when all blank.
    std::string GetText() const;

    // Accessible name of the control and of its octets ("<label> octet 2
    // of 4"); the template factory gives it the control's label.
    void SetAccessibleLabel(const QString& label);

    void SetReadOnly(bool bReadOnly);
    bool IsReadOnly() const { return m_bReadOnly; }

    // The octet editors (for tests and accessibility).
    QLineEdit* Field(int nField) const;

    QSize sizeHint() const override;

signals:
    void addressChanged();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    bool focusNextPrevChild(bool bNext) override;

private:
    friend class COctetEdit;
    // A key pressed in octet nField; true when the control took it.
    bool OnFieldKey(int nField, class QKeyEvent* pEvent);
    void LayoutFields();
    void ApplyFieldColours();
    void OnFieldEdited(int nField);

    std::array<QLineEdit*, kFieldCount> m_fields{};
    std::array<QLabel*, kFieldCount - 1> m_dots{};
    bool m_bReadOnly = false;
    bool m_bSetting = false;
};

// Accessibility for the control (installed once by the template factory).
void InstallIpAddressAccessibility();

}  // namespace kvr
