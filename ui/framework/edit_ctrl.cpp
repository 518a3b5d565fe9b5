/*
 * Gives a line edit the window colour behind its text while it is read-only, by refreshing its
 * palette whenever its read-only state, palette or parent changes.
 */
#include "ui/framework/edit_ctrl.h"

#include <QApplication>
#include <QEvent>

namespace kvr {

CEdit::CEdit(QWidget* pParent) : QLineEdit(pParent) {}

void CEdit::KeepOwnColours() { m_bOwnColours = true; }

void CEdit::changeEvent(QEvent* pEvent) {
    QLineEdit::changeEvent(pEvent);
    switch (pEvent->type()) {
        case QEvent::ReadOnlyChange:
        case QEvent::PaletteChange:
        case QEvent::ParentChange: ApplyLook(); break;
        default: break;
    }
}

void CEdit::ApplyLook() {
    // setPalette below sends another PaletteChange through changeEvent, which would re-enter this
    // method without m_bApplying.
    if (m_bApplying || m_bOwnColours) return;
    m_bApplying = true;
    // Only the field's background is set here; every other colour keeps
    // following the window's palette.
    QPalette palette = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    if (isReadOnly()) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setBrush(group, QPalette::Base, palette.brush(group, QPalette::Window));
        setPalette(palette);
    } else if (testAttribute(Qt::WA_SetPalette)) {
        // An empty palette clears WA_SetPalette, so the field inherits its colours again.
        setPalette(QPalette());
    }
    m_bApplying = false;
}

}  // namespace kvr
