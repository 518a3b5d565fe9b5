#pragma once
// A static text that looks and behaves like a link in a web browser.
#include <string>

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPoint>

#include "ui/framework/subclassed_control.h"
#include "ui/framework/window_message.h"

namespace kvr {

// Sent to the parent window on a click in notify mode; WPARAM = control id.
inline constexpr unsigned WM_HYPERLINK_CLICKED = WM_USER + 101;  // 0x0465

class CHyperLink : public CSubclassedControl {
    Q_OBJECT
public:
    CHyperLink();
    ~CHyperLink() override;

    void SetNotifyParent(bool bNotify) { m_bNotifyParent = bNotify; }
    bool GetNotifyParent() const { return m_bNotifyParent; }
    void SetLinkText(const std::string& text);
    std::string GetLinkText() const { return m_strText; }
    void SetUrl(const std::string& url) { m_strUrl = url; }
    std::string GetUrl() const { return m_strUrl; }
    void SetLinkColor(const QColor& color);
    void SetHoverColor(const QColor& color);
    void SetBackgroundColor(const QColor& color);

    QColor GetLinkColor() const { return m_crLink; }
    QColor GetHoverColor() const { return m_crHover; }
    // The colour the text is drawn in: the link (or hover) colour, made
    // lighter or darker where it would be hard to read on the background.
    QColor GetShownColor() const;
    bool IsHover() const { return m_bHover; }

protected:
    void PreSubclassWindow() override;
    bool OnControlEvent(QEvent* pEvent) override;

private:
    void ApplyLook();
    void SetHover(bool bHover);
    void OnClicked(bool bFromMouse);

    bool m_bNotifyParent = false;
    bool m_bInitialised = false;
    QCursor m_hCursor;
    bool m_bHover = false;
    QFont m_fontNormal;
    QFont m_fontUnderline;
    std::string m_strText;
    std::string m_strUrl;
    QColor m_crHover;
    QColor m_crLink;
    QColor m_crBackground;
    bool m_bOwnBackground = false;  // set with SetBackgroundColor
    QPoint m_ptLast;
};

}  // namespace kvr
