#pragma once
// Edit fields: a read-only report in window colours, a field that accepts
// only chosen characters (with an optional grey cue text), and the in-place
// editor of a list cell with a fixed width.
#include <string>
#include <vector>

#include <QColor>

#include "ui/framework/subclassed_control.h"

namespace kvr {

class CReadOnlyEdit : public CSubclassedControl {
    Q_OBJECT
protected:
    void PreSubclassWindow() override;
};

class CFilterEdit : public CSubclassedControl {
    Q_OBJECT
public:
    explicit CFilterEdit(std::string strCueText = {}, bool bCue = false);

    void AddAllowedChar(char c);
    void AddAllowedRange(char first, char last);
    bool IsAllowedChar(char c) const;
    bool IsValidText(const std::string& text) const;
    bool IsTextValid() const;

    void SetCueText(const std::string& text);
    void EnableCue(bool bCue) { m_bCue = bCue; }
    bool IsShowingCue() const;
    // Reads the field's text; the length, or 0 (and `text` unchanged)
    // without a field.
    int GetText(std::string& text) const;
    virtual void SetText(const std::string& text);

    QColor GetCueColor() const { return m_crCueText; }

protected:
    void PreSubclassWindow() override;
    bool OnControlEvent(QEvent* pEvent) override;

private:
    std::string WindowText() const;
    void UpdateCueColor();
    void ApplyColors();

    std::vector<char> m_allowedChars;
    std::string m_strCueText;
    bool m_bCue;
    QColor m_crCueText;
};

class CLabelEdit : public CSubclassedControl {
    Q_OBJECT
public:
    int m_x = 0;
    int m_y = 0;
    int m_cx = 0;
    int m_cy = 0;

    static constexpr int kFixedWidth = 184;

protected:
    void PreSubclassWindow() override;
    bool OnControlEvent(QEvent* pEvent) override;

private:
    void KeepRect();
    bool m_bMoving = false;
};

}  // namespace kvr
