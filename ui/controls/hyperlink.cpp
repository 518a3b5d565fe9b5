/*
 * Turns a plain label into a link with its own colours, a hover look, activation by mouse or Space
 * and a link role for screen readers. The label's events arrive in OnControlEvent, which changes
 * the look through SetHover and acts through OnClicked; colour changes end in ApplyLook, which
 * writes the label's palette. A click either notifies the parent window or opens the stored URL.
 * The colour drawn is the configured one only where it can be read on the background, else a mixed
 * one from Readable.
 */
#include "ui/controls/hyperlink.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "ui/system/browser.h"

namespace kvr {

namespace {

// Screen readers see a subclassed label as a link, with the press action
// that a click or Space would give.
constexpr const char* kHyperLinkProperty = "kvr_hyperlink";

class CHyperLinkAccessible : public QAccessibleWidget {
public:
    explicit CHyperLinkAccessible(QWidget* pWidget) : QAccessibleWidget(pWidget, QAccessible::Link) {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(t);
            // The base class's name wins; the label's own text is used only when that is empty.
            if (!name.isEmpty()) return name;
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action != pressAction()) return;
        // The link acts on the release of Space, so sending that key event takes the same path
        // through OnControlEvent as the keyboard does.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &release);
    }
};

QAccessibleInterface* HyperLinkAccessibleFactory(const QString& /*className*/, QObject* pObject) {
    auto* w = qobject_cast<QWidget*>(pObject);
    // The link is still an ordinary QLabel, so its class name cannot tell it apart; the property
    // set in PreSubclassWindow does. Null leaves other objects to the other factories.
    if (w == nullptr || !w->property(kHyperLinkProperty).toBool()) return nullptr;
    return new CHyperLinkAccessible(w);
}
constexpr int kLinkWaitMs = 3000;

// Relative luminance of an sRGB colour, from 0 for black to 1 for white; each channel is made
// linear before weighting.
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the colours does not matter. Equal colours give 1, black and white give (1 + 0.05)
// / (0 + 0.05) = 21.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `text` as it can be read on `background`: unchanged when the contrast is
// at least 3:1 (blue and red on a light face), else mixed with white on a
// dark background (black on a light one) until it is.
QColor Readable(const QColor& text, const QColor& background) {
    constexpr double kMinContrast = 3.0;
    if (Contrast(text, background) >= kMinContrast) return text;
    // Near a luminance of 0.18, white and black contrast about equally with the background,
    // roughly 4.6:1. The target chosen is thus the stronger one and lies above 3:1, so the mixing
    // below can reach the limit.
    const QColor target = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    // Steps of a tenth keep as much of the wanted colour as possible. Pure blue on black has
    // 2.4:1; one tenth of white gives about 2.6, two tenths about 3.06, so the second step is
    // returned.
    for (int step = 1; step <= 10; ++step) {
        const double t = step / 10.0;
        const QColor mixed = QColor::fromRgbF(float(text.redF() + (target.redF() - text.redF()) * t),
                                              float(text.greenF() + (target.greenF() - text.greenF()) * t),
                                              float(text.blueF() + (target.blueF() - text.blueF()) * t));
        if (Contrast(mixed, background) >= kMinContrast) return mixed;
    }
    return target;
}
}  // namespace

QColor CHyperLink::GetShownColor() const { return Readable(m_bHover ? m_crHover : m_crLink, m_crBackground); }

CHyperLink::CHyperLink()
    : m_crHover(ReadAnchorColor("Anchor Color Hover", QColor(255, 0, 0))),
      m_crLink(ReadAnchorColor("Anchor Color", QColor(0, 0, 255))),
      // The face colour of dialogs: the window colour of this desktop.
      m_crBackground(QApplication::palette().color(QPalette::Window)) {}

CHyperLink::~CHyperLink() = default;

// Without an attached label the text is only stored, and attaching does not write it to the label;
// call this after attaching to show it.
void CHyperLink::SetLinkText(const std::string& text) {
    m_strText = text;
    if (auto* label = qobject_cast<QLabel*>(GetWidget())) label->setText(QString::fromStdString(text));
}

void CHyperLink::SetLinkColor(const QColor& color) {
    m_crLink = color;
    ApplyLook();
}

void CHyperLink::SetHoverColor(const QColor& color) {
    m_crHover = color;
    ApplyLook();
}

void CHyperLink::SetBackgroundColor(const QColor& color) {
    m_crBackground = color;
    // From here on a change of theme leaves the background alone.
    m_bOwnBackground = true;
    ApplyLook();
}

void CHyperLink::PreSubclassWindow() {
    QWidget* w = GetWidget();
    // Fonts are taken from the first widget only. A later attachment uses them again, so an
    // underlined hover font is never read back as the normal one.
    if (!m_bInitialised) {
        m_fontNormal = w->font();
        m_fontUnderline = m_fontNormal;
        m_fontUnderline.setUnderline(true);
        m_hCursor = QCursor(Qt::PointingHandCursor);
        m_bInitialised = true;
    }
    // A function's static is initialised once, so the factory is installed once however many links
    // there are.
    static const bool bFactory = (QAccessible::installFactory(&HyperLinkAccessibleFactory), true);
    (void)bFactory;
    // Set before the query below: the factory reads the property when it is asked for an
    // interface.
    w->setProperty(kHyperLinkProperty, true);
    // An interface made for the plain label before (a label's text change
    // already asks for one) is dropped, so that the next one is the link's.
    if (QAccessibleInterface* pOld = QAccessible::queryAccessibleInterface(w); pOld && pOld->role() != QAccessible::Link)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(pOld));
    w->setCursor(m_hCursor);
    w->setMouseTracking(true);
    // The link is reached with Tab, while a click on it does not take the focus from another
    // control.
    w->setFocusPolicy(Qt::TabFocus);
    w->setFont(m_fontNormal);
    ApplyLook();
}

void CHyperLink::ApplyLook() {
    QWidget* w = GetWidget();
    // Colours set before attaching are kept in the members and show when PreSubclassWindow calls
    // this.
    if (w == nullptr) return;
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, GetShownColor());
    palette.setColor(QPalette::Window, m_crBackground);
    w->setPalette(palette);
    w->setAutoFillBackground(true);  // the link paints its own background
    w->update();
}

void CHyperLink::SetHover(bool bHover) {
    m_bHover = bHover;
    if (QWidget* w = GetWidget()) w->setFont(bHover ? m_fontUnderline : m_fontNormal);
    ApplyLook();
}

void CHyperLink::OnClicked(bool bFromMouse) {
    QWidget* w = GetWidget();
    // Notify mode comes first: the parent decides what a click does, and a stored URL is not
    // opened.
    if (m_bNotifyParent) {
        if (w && w->parentWidget()) SendMessage(w->parentWidget(), WM_HYPERLINK_CLICKED, WPARAM(GetDlgCtrlID()), 0);
    } else if (!m_strUrl.empty()) {
        OpenUrl(m_strUrl, kLinkWaitMs);
    }
    // A mouse click ends the hover look; the next move inside the label brings it back. Space
    // never changed it.
    if (bFromMouse) SetHover(false);
}

bool CHyperLink::OnControlEvent(QEvent* pEvent) {
    QWidget* w = GetWidget();
    switch (pEvent->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(pEvent);
            const QPoint pos = e->position().toPoint();
            // While a button is held, moves outside the label still arrive here, so the position
            // decides the hover look and not the event alone.
            if (w->rect().contains(pos)) {
                m_ptLast = pos;
                if (!m_bHover) SetHover(true);
            } else if (m_bHover) {
                SetHover(false);
            }
            return false;
        }
        case QEvent::Enter:
            SetHover(true);
            return false;
        case QEvent::Leave:
            if (m_bHover) SetHover(false);
            return false;
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(pEvent);
            // Letting the button go outside the label gives up the click.
            if (e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint())) OnClicked(true);
            return false;
        }
        case QEvent::KeyRelease: {
            auto* e = static_cast<QKeyEvent*>(pEvent);
            // Key repeats are skipped, so holding Space down opens the link once, on the real
            // release.
            if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) OnClicked(false);
            return false;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            w->update();
            return false;
        case QEvent::ApplicationPaletteChange:
            // A change of theme: the face colour (unless set) and the shown
            // link colour follow.
            if (!m_bOwnBackground) m_crBackground = QApplication::palette().color(QPalette::Window);
            ApplyLook();
            return false;
        case QEvent::Paint: {
            // The label paints itself first; then the focus rectangle.
            w->removeEventFilter(this);
            // With the filter still installed this call would come back here without end.
            // Returning true afterwards keeps the label from painting a second time over the focus
            // rectangle.
            QCoreApplication::sendEvent(w, pEvent);
            w->installEventFilter(this);
            if (w->hasFocus()) {
                QStylePainter painter(w);
                QStyleOptionFocusRect option;
                option.initFrom(w);
                painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace kvr
