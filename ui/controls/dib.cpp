/*
 * Holds a bitmap with an optional transparent colour, draws it, and shows it in a control.
 * Pictures enter through Attach, which brings them to one 32-bit format that the pixel loops
 * depend on. Sizes and rectangles passed to the drawing functions are logical, and Resolve turns
 * them into image pixels by the device pixel ratio. CDibStatic keeps its own CDib and, on a paint
 * event, places it at the top left or in the centre and draws it through DrawDib.
 */
#include "ui/controls/dib.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include "ui/framework/dialog_template.h"
#include "ui/framework/image_resources.h"

namespace kvr {

bool CDib::LoadBitmap(int nId) { return LoadBitmap(BitmapName(nId)); }

bool CDib::LoadBitmap(const std::string& resourceName) {
    // The old picture goes first, so a failed load leaves the object empty and not showing the
    // previous bitmap.
    DeleteObject();
    QImage image = LoadResourceImage(resourceName);
    if (image.isNull()) return false;
    return Attach(image);
}

bool CDib::LoadBitmapFile(const std::string& path) {
    DeleteObject();
    QImage image(QString::fromStdString(path));
    if (image.isNull()) return false;
    return Attach(image);
}

// A null image is refused and the picture held so far stays.
bool CDib::Attach(const QImage& image) {
    if (image.isNull()) return false;
    // With 32 bits per pixel a scan line can be read as an array of QRgb, as CreateMask does.
    m_image = image.convertToFormat(QImage::Format_ARGB32);
    m_image.setDevicePixelRatio(image.devicePixelRatio());
    return true;
}

// Hands the picture to the caller and leaves this object empty.
QImage CDib::Detach() {
    QImage image = m_image;
    m_image = QImage();
    return image;
}

bool CDib::DeleteObject() {
    const bool bHad = !m_image.isNull();
    m_image = QImage();
    return bHad;
}

QSize CDib::GetSize() const { return GetBitmapSize(m_image); }

void CDib::SetTransparentColor(QRgb color) {
    m_bTransparent = true;
    m_crTransparent = color;
}

// x and y count image pixels, not logical units. Without a picture, or outside it, the transparent
// colour stays as it was.
void CDib::SetTransparentColorFromPixel(int x, int y) {
    if (m_image.isNull() || !m_image.valid(x, y)) return;
    SetTransparentColor(m_image.pixel(x, y));
}

// Gives the logical size: 200x100 pixels at ratio 2 are 100x50. A null image gives a default
// QSize, which is -1x-1 and not 0x0.
QSize GetBitmapSize(const QImage& image) {
    if (image.isNull()) return {};
    return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

// The mask has the size of the image in pixels; white (index 1) marks transparent pixels and black
// the ones to draw. Without a transparent colour it is black throughout.
QImage CreateMask(const CDib& dib) {
    const QImage& image = dib.GetImage();
    QImage mask(image.size(), QImage::Format_Mono);
    mask.setColor(0, qRgb(0, 0, 0));
    mask.setColor(1, qRgb(255, 255, 255));
    mask.fill(0);
    if (!dib.IsTransparent()) return mask;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == dib.GetTransparentColor()) mask.setPixel(x, y, 1);
    }
    return mask;
}

namespace {

// Rectangles in image pixels and in the painter's coordinates.
// Returns whether the picture is stretched (smoothed) or copied pixel for
// pixel at its own size.
bool Resolve(const CDib& dib, const QRect* pDest, const QRect* pSource, QRect& source, QRect& dest) {
    const qreal dpr = dib.GetImage().devicePixelRatio();
    const QRect whole(QPoint(0, 0), dib.GetSize());
    const QRect logicalSource = pSource ? *pSource : whole;
    // Without a destination the part is drawn at the position it has within the picture, not at
    // the origin.
    dest = pDest ? *pDest : logicalSource;
    // At ratio 2 a logical source at (10,5) of 20x20 becomes the pixels at (20,10) of 40x40.
    source = QRect((QPointF(logicalSource.topLeft()) * dpr).toPoint(), (QSizeF(logicalSource.size()) * dpr).toSize());
    // Both sizes are logical, so a high-resolution picture at its normal size does not count as
    // stretched.
    return dest.size() != logicalSource.size();
}

}  // namespace

bool DrawTransparent(QPainter& painter, const CDib& dib, const QRect* pDest, const QRect* pSource) {
    if (dib.IsNull()) return false;
    QRect source, dest;
    const bool bStretch = Resolve(dib, pDest, pSource, source, dest);
    // The picture with its transparent pixels cleared: where the mask is
    // white the target stays as it was.
    QImage masked = dib.GetImage().copy(source).convertToFormat(QImage::Format_ARGB32);
    const QRgb key = dib.GetTransparentColor();
    // The key pixels are cleared before any scaling, because smoothing would blend them with their
    // neighbours into colours that no longer equal the key. The comparison covers alpha too. Only
    // the copy changes, not the picture in the dib.
    for (int y = 0; y < masked.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x)
            if (line[x] == key) line[x] = 0;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, bStretch);
    painter.drawImage(dest, masked);
    painter.restore();
    return true;
}

bool DrawDib(QPainter& painter, const CDib& dib, const QRect* pDest, const QRect* pSource) {
    if (dib.IsNull()) return false;
    if (dib.IsTransparent()) return DrawTransparent(painter, dib, pDest, pSource);
    QRect source, dest;
    const bool bStretch = Resolve(dib, pDest, pSource, source, dest);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, bStretch);
    // This overload takes the source in image pixels, which is why Resolve has converted it.
    painter.drawImage(QRectF(dest), dib.GetImage(), QRectF(source));
    painter.restore();
    return true;
}

// Takes over picture and transparent colour, so the caller's object need not outlive the call;
// nullptr or an empty dib clears the control. Without a widget the picture is just stored.
void CDibStatic::SetDib(const CDib* pDib) {
    m_dib.DeleteObject();
    if (pDib != nullptr && !pDib->IsNull()) {
        m_dib.Attach(pDib->GetImage());
        if (pDib->IsTransparent()) m_dib.SetTransparentColor(pDib->GetTransparentColor());
    }
    if (QWidget* w = GetWidget()) {
        if (m_bRealSize && !m_dib.IsNull()) w->resize(m_dib.GetSize());
        w->update();
    }
}

void CDibStatic::PreSubclassWindow() {
    // The control's own picture, if any, gives way to ours.
    if (auto* label = qobject_cast<QLabel*>(GetWidget())) label->setPixmap(QPixmap());
    // The template's styles of the control count as well.
    if (HasControlStyle(GetWidget(), "center")) m_bCenter = true;
    // As with "center", the style can switch the flag on but never off, so a flag set earlier
    // stays.
    if (HasControlStyle(GetWidget(), "realsize")) m_bRealSize = true;
}

bool CDibStatic::OnControlEvent(QEvent* pEvent) {
    if (pEvent->type() != QEvent::Paint) return false;
    Paint(static_cast<QPaintEvent*>(pEvent)->rect());
    return true;
}

void CDibStatic::Paint(const QRect& update) {
    QWidget* w = GetWidget();
    if (w == nullptr || update.isEmpty() || m_dib.IsNull()) return;
    QPainter painter(w);
    const QSize size = m_dib.GetSize();
    if (!m_bCenter) {
        // The picture starts at the control's origin, so one rectangle serves as source and
        // destination, and only the part needing repaint is drawn, unstretched.
        const QRect target = QRect(QPoint(0, 0), size).intersected(update);
        DrawDib(painter, m_dib, &target, &target);
        return;
    }
    // A control 100 wide with a picture 80 wide gives dx = 10. A picture 120 wide gives -10, so
    // its middle shows and both sides are cut off.
    const int dx = (w->width() - size.width()) / 2;
    const int dy = (w->height() - size.height()) / 2;
    // A transparent picture gets no bands, since they would cover the background meant to show
    // through.
    if (!m_dib.IsTransparent() && (dx > 0 || dy > 0)) {
        // The bands take the colour of the top left pixel, so the picture appears to continue to
        // the edges.
        const QColor band = QColor::fromRgba(m_dib.GetImage().pixel(0, 0));
        const QRect all = w->rect();
        if (dy > 0) {
            painter.fillRect(QRect(0, 0, all.width(), dy).intersected(update), band);
            // The height is what remains, not dy again: with a control 61 high and a picture 40
            // high, dy is 10 and this band is 11, so no line stays unpainted.
            painter.fillRect(QRect(0, dy + size.height(), all.width(), all.height() - dy - size.height()).intersected(update), band);
        }
        if (dx > 0) {
            painter.fillRect(QRect(0, 0, dx, all.height()).intersected(update), band);
            painter.fillRect(QRect(dx + size.width(), 0, all.width() - dx - size.width(), all.height()).intersected(update), band);
        }
    }
    const QRect source(QPoint(0, 0), size);
    // Moved but not resized, so Resolve reports no stretching and the pixels are not smoothed.
    const QRect dest = source.translated(dx, dy);
    DrawDib(painter, m_dib, &dest, &source);
}

}  // namespace kvr
