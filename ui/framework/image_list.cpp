/*
 * Keeps same-sized pictures in a vector and hands them out by index. Strips are masked by key
 * colour and then cut, while single images are scaled to the list's size if needed before being
 * appended. Sizes are logical, so a stored picture can hold more pixels than GetImageSize reports.
 * Creating a list discards the earlier pictures even when it fails.
 */
#include "ui/framework/image_list.h"

#include <cmath>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "ui/framework/image_resources.h"

namespace kvr {

QImage MaskKeyColour(const QImage& image, QRgb crKey) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = crKey | 0xFF000000u;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The colour comparison ignores alpha, so the second test is what keeps partly transparent
        // pixels of the key's colour.
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xFF000000u) == key && qAlpha(line[x]) == 255) line[x] = 0;
    }
    return out;
}

bool CImageList::Create(int cx, int cy) {
    m_images.clear();
    if (cx < 1 || cy < 1) return false;
    m_size = QSize(cx, cy);
    return true;
}

bool CImageList::CreateFromStrip(const QImage& strip, int cx, QRgb crKey) {
    m_images.clear();
    if (strip.isNull() || cx < 1) return false;
    const qreal dpr = strip.devicePixelRatio();
    const int logicalHeight = int(std::lround(strip.height() / dpr));
    m_size = QSize(cx, logicalHeight);
    // At a ratio of 2, a cx of 16 cuts 32 pixels; a remainder narrower than one piece is dropped.
    const int pieceWidth = int(std::lround(cx * dpr));
    const QImage masked = MaskKeyColour(strip, crKey);
    for (int x = 0; x + pieceWidth <= masked.width(); x += pieceWidth) {
        QImage piece = masked.copy(x, 0, pieceWidth, masked.height());
        piece.setDevicePixelRatio(dpr);
        m_images.push_back(piece);
    }
    return !m_images.empty();
}

bool CImageList::CreateFromBitmap(const std::string& name, int cx, QRgb crKey) {
    const QSize natural = ResourceImageSize(name);
    if (natural.isEmpty()) {
        m_images.clear();
        return false;
    }
    // Drawn without smoothing across the key colour: each piece at its own
    // pixels for the screen's density.
    return CreateFromStrip(LoadResourceImage(name, natural), cx, crKey);
}

int CImageList::Add(const QImage& image, std::optional<QRgb> crKey) {
    if (image.isNull()) return -1;
    // Masking comes before scaling, since smooth scaling would blend the key colour into
    // neighbouring pixels that then no longer match it.
    QImage picture = crKey ? MaskKeyColour(image, *crKey) : image.convertToFormat(QImage::Format_ARGB32);
    const qreal dpr = picture.devicePixelRatio();
    const QSize logical(int(std::lround(picture.width() / dpr)), int(std::lround(picture.height() / dpr)));
    // Logical sizes are compared: 32 x 32 pixels at ratio 2 match a 16 x 16 list and stay
    // unscaled.
    if (logical != m_size) {
        picture = picture.scaled(m_size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(dpr);
    }
    m_images.push_back(picture);
    return int(m_images.size()) - 1;
}

int CImageList::AddIcon(const std::string& name) {
    const QImage image = LoadResourceImage(name, m_size);
    if (image.isNull()) return -1;
    return Add(image);
}

QIcon CImageList::GetIcon(int nImage) const {
    if (nImage < 0 || nImage >= GetImageCount()) return {};
    return QIcon(QPixmap::fromImage(m_images[size_t(nImage)]));
}

QImage CImageList::GetImage(int nImage) const {
    if (nImage < 0 || nImage >= GetImageCount()) return {};
    return m_images[size_t(nImage)];
}

}  // namespace kvr
