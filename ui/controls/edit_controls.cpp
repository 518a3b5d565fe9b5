/*
 * These controls attach to an existing Qt edit widget and change how it behaves: one makes it
 * read-only in normal window colours, one accepts only listed characters and can show a cue text,
 * and one holds the widget at a set rectangle. Each prepares its widget in PreSubclassWindow; the
 * last two then act on the widget's events in OnControlEvent, where true swallows the event and
 * false lets the widget handle it. The cue is ordinary text in the field, so whether it is on show
 * is found by comparing texts, not from a flag.
 */
#include "ui/controls/edit_controls.h"

#include <algorithm>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ui/framework/dialog_template.h"

namespace kvr {

// --- CReadOnlyEdit --------------------------------------------------------

void CReadOnlyEdit::PreSubclassWindow() {
    QWidget* w = GetWidget();
    QPalette palette = w->palette();
    const QPalette system = QApplication::palette();
    // The inactive and disabled groups get the active colours as well, so the report does not turn
    // grey when its window loses the focus or the field is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, system.color(QPalette::Active, QPalette::Base));
        palette.setColor(group, QPalette::Text, system.color(QPalette::Active, QPalette::Text));
    }
    w->setPalette(palette);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setReadOnly(true);
    if (auto* line = qobject_cast<QLineEdit*>(w)) line->setReadOnly(true);
}

// --- CFilterEdit ----------------------------------------------------------

CFilterEdit::CFilterEdit(std::string strCueText, bool bCue) : m_strCueText(std::move(strCueText)), m_bCue(bCue) {}

void CFilterEdit::AddAllowedChar(char c) { m_allowedChars.push_back(c); }

void CFilterEdit::AddAllowedRange(char first, char last) {
    // The counter is an int because a char could never pass a range end of 255 and the loop would
    // not stop. The casts make bytes from 128 up count as large instead of negative. '0' to '9'
    // adds ten entries, 48 to 57; a first above last adds none.
    for (int c = static_cast<unsigned char>(first); c <= static_cast<unsigned char>(last); ++c)
        m_allowedChars.push_back(static_cast<char>(c));
}

// Works on single bytes: a character that takes several bytes in UTF-8 passes only when each of
// its bytes is in the list.
bool CFilterEdit::IsAllowedChar(char c) const {
    return std::find(m_allowedChars.begin(), m_allowedChars.end(), c) != m_allowedChars.end();
}

// Empty text is valid, as there is no byte to refuse.
bool CFilterEdit::IsValidText(const std::string& text) const {
    return std::all_of(text.begin(), text.end(), [this](char c) { return IsAllowedChar(c); });
}

bool CFilterEdit::IsTextValid() const { return IsValidText(WindowText()); }

std::string CFilterEdit::WindowText() const { return GetWindowText(GetWidget()); }

void CFilterEdit::SetCueText(const std::string& text) {
    m_strCueText = text;
    if (!IsShowingCue()) SetText(m_strCueText);
}

// Case is ignored, and typed text that equals the cue counts as the cue.
bool CFilterEdit::IsShowingCue() const {
    return QString::fromStdString(WindowText()).compare(QString::fromStdString(m_strCueText), Qt::CaseInsensitive) == 0;
}

// Returns what the widget holds, so a cue on show comes back as text; a caller that must tell them
// apart asks IsShowingCue. The length is in UTF-8 bytes.
int CFilterEdit::GetText(std::string& text) const {
    if (GetWidget() == nullptr) return 0;
    text = WindowText();
    return static_cast<int>(text.size());
}

void CFilterEdit::SetText(const std::string& text) {
    QWidget* w = GetWidget();
    if (w == nullptr) return;
    SetWindowText(w, text);
    // The cue only fills a field without the focus; with the focus the field stays empty for
    // typing.
    if (m_bCue && text.empty() && !w->hasFocus()) SetWindowText(w, m_strCueText);
    UpdateCueColor();
}

void CFilterEdit::PreSubclassWindow() {
    SetText(m_strCueText);
    UpdateCueColor();
    // The text colour follows the text however it was set (a page may write
    // the field directly): the cue grey only while the cue is shown.
    if (auto* line = qobject_cast<QLineEdit*>(GetWidget())) {
        // The connection outlives a change of widget, so the text of a label this control has left
        // must not recolour the present one.
        QObject::connect(line, &QLineEdit::textChanged, this, [this, line] {
            if (GetWidget() == line) ApplyColors();
        });
    }
}

void CFilterEdit::UpdateCueColor() {
    const QPalette system = QApplication::palette();
    m_crCueText = IsShowingCue() ? system.color(QPalette::Disabled, QPalette::Text) : system.color(QPalette::Text);
    ApplyColors();
}

void CFilterEdit::ApplyColors() {
    QWidget* w = GetWidget();
    if (w == nullptr) return;
    QPalette palette = w->palette();
    const QPalette system = QApplication::palette();
    // Grey needs both: the cue as text and no focus.
    const bool bCueShown = !w->hasFocus() && IsShowingCue();
    const QColor text = bCueShown ? m_crCueText : system.color(QPalette::Text);
    for (auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, QPalette::Text, text);
    w->setPalette(palette);
}

bool CFilterEdit::OnControlEvent(QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::KeyPress: {
            auto* e = static_cast<QKeyEvent*>(pEvent);
            const QString text = e->text();
            // Keys without a character (arrows, Delete, Home, ...) are no
            // characters and pass.
            if (text.isEmpty() || !text.at(0).isPrint()) return false;
            if (e->modifiers() & Qt::ControlModifier) return false;
            const QByteArray bytes = text.toUtf8();
            // One refused byte refuses the whole key, so no part of a character gets into the
            // field.
            for (char c : bytes)
                if (!IsAllowedChar(c)) {
                    QApplication::beep();
                    return true;
                }
            return false;
        }
        case QEvent::InputMethod: {
            // Characters composed by an input method (dead keys, compose
            // sequences) are typed characters too.
            auto* e = static_cast<QInputMethodEvent*>(pEvent);
            const QByteArray bytes = e->commitString().toUtf8();
            if (std::all_of(bytes.begin(), bytes.end(), [this](char c) { return IsAllowedChar(c); })) return false;
            QApplication::beep();
            QString kept;
            for (const QChar ch : e->commitString())
                if (IsValidText(QString(ch).toStdString())) kept += ch;
            // The event is rebuilt with the permitted characters: with digits allowed, a commit of
            // "1a2" becomes "12". It passes through this method again, where text of allowed bytes
            // alone returns false above and so reaches the widget.
            QInputMethodEvent filtered(e->preeditString(), e->attributes());
            filtered.setCommitString(kept, e->replacementStart(), e->replacementLength());
            QCoreApplication::sendEvent(GetWidget(), &filtered);
            return true;
        }
        case QEvent::FocusIn:
            // The widget already has the focus here, so SetText does not put the cue straight
            // back.
            if (IsShowingCue()) SetText("");
            ApplyColors();
            return false;
        case QEvent::FocusOut:
            if (m_bCue && WindowText().empty()) SetText(m_strCueText);
            ApplyColors();
            return false;
        case QEvent::ApplicationPaletteChange:
            // The system colours changed: the cue takes the new grey.
            UpdateCueColor();
            return false;
        default:
            return false;
    }
}

// --- CLabelEdit -----------------------------------------------------------

void CLabelEdit::PreSubclassWindow() {
    // The owner gives the editor its text right after attaching; an empty
    // text on an empty editor changes nothing and reports no change, so the
    // fixed width holds from the attaching on (else an empty cell would get
    // an editor 0 pixels wide).
    m_cx = kFixedWidth;
    if (auto* line = qobject_cast<QLineEdit*>(GetWidget()))
        QObject::connect(line, &QLineEdit::textChanged, this, [this] {
            // The width is set again on each text change, before KeepRect compares, so the editor
            // does not grow with its text.
            m_cx = kFixedWidth;
            KeepRect();
        });
}

void CLabelEdit::KeepRect() {
    QWidget* w = GetWidget();
    // setGeometry raises the Move and Resize events that call this method; m_bMoving ends that
    // recursion.
    if (w == nullptr || m_bMoving) return;
    const QRect want(m_x, m_y, m_cx, m_cy);
    if (w->geometry() == want) return;
    m_bMoving = true;
    w->setGeometry(want);
    m_bMoving = false;
}

bool CLabelEdit::OnControlEvent(QEvent* pEvent) {
    if (pEvent->type() == QEvent::Move || pEvent->type() == QEvent::Resize) KeepRect();
    return false;
}

}  // namespace kvr
