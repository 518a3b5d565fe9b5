#pragma once
// Pictures with an optional transparent colour, and the static control that
// shows them.
#include <string>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include "ui/framework/subclassed_control.h"

class QPainter;

namespace kvr {

class CDib {
public:
    CDib() = default;

    // Loads bitmap nId of the program ("bmp<id>") at its natural size.
    bool LoadBitmap(int nId);
    // Loads a named picture of the program.
    virtual bool LoadBitmap(const std::string& resourceName);
    // Loads a picture file (PNG, BMP, SVG, ...).
    virtual bool LoadBitmapFile(const std::string& path);
    virtual ~CDib() = default;

    bool Attach(const QImage& image);
    QImage Detach();
    bool DeleteObject();
    bool IsNull() const { return m_image.isNull(); }
    const QImage& GetImage() const { return m_image; }
    // Size in device-independent pixels.
    QSize GetSize() const;

    void SetTransparentColor(QRgb color);
    // The colour of pixel (x, y) (in image pixels) becomes transparent.
    void SetTransparentColorFromPixel(int x, int y);
    bool IsTransparent() const { return m_bTransparent; }
    QRgb GetTransparentColor() const { return m_crTransparent; }

private:
    QImage m_image;
    bool m_bTransparent = false;
    QRgb m_crTransparent = 0;
};

// Size of a picture in device-independent pixels.
QSize GetBitmapSize(const QImage& image);

// The mask of a picture: white (1) where a pixel has the transparent
// colour, black (0) elsewhere.
QImage CreateMask(const CDib& dib);

// Draws dib's source rectangle (whole picture when null) into the
// destination rectangle (the source's size at its place when null),
// stretched when the sizes differ; with a transparent colour the masked
// copy leaves the target unchanged where the picture has that colour.
bool DrawDib(QPainter& painter, const CDib& dib, const QRect* pDest, const QRect* pSource);
bool DrawTransparent(QPainter& painter, const CDib& dib, const QRect* pDest, const QRect* pSource);

// A static control that paints a picture itself.
class CDibStatic : public CSubclassedControl {
    Q_OBJECT
public:
    CDibStatic() = default;

    // Shows the picture of `pDib` (which keeps owning it); a transparent
    // `pDib` passes on its colour, otherwise the control keeps its own
    // transparency setting. Real-size controls take the picture's size.
    void SetDib(const CDib* pDib);
    const CDib& GetDib() const { return m_dib; }

    // Styles of the static; a template control's "center" and "realsize"
    // styles set them when the control is attached.
    void SetCenterImage(bool bCenter) { m_bCenter = bCenter; }
    void SetRealSizeImage(bool bRealSize) { m_bRealSize = bRealSize; }

protected:
    void PreSubclassWindow() override;
    bool OnControlEvent(QEvent* pEvent) override;

private:
    void Paint(const QRect& update);

    CDib m_dib;
    bool m_bCenter = false;
    bool m_bRealSize = false;
};

}  // namespace kvr
