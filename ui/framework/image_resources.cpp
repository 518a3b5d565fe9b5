/*
 * Loads the program's embedded pictures by name, trying an SVG before a PNG, at a requested
 * logical size and pixel density. Images are made in real pixels and only then tagged with their
 * ratio. An empty size means the picture's own, and a name with no picture gives a null image.
 */
#include "ui/framework/image_resources.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

namespace kvr {

namespace {

QString SvgPath(const std::string& name) { return QStringLiteral(":/images/%1.svg").arg(QString::fromStdString(name)); }
QString PngPath(const std::string& name) { return QStringLiteral(":/images/%1.png").arg(QString::fromStdString(name)); }

qreal ScreenRatio() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

}  // namespace

QSize ResourceImageSize(const std::string& name) {
    if (QFile::exists(SvgPath(name))) {
        QSvgRenderer renderer(SvgPath(name));
        if (renderer.isValid()) return renderer.defaultSize();
    }
    QImage png(PngPath(name));
    return png.isNull() ? QSize() : png.size();
}

QImage LoadResourceImage(const std::string& name, QSize size, qreal dpr) {
    if (dpr <= 0) dpr = ScreenRatio();
    if (QFile::exists(SvgPath(name))) {
        QSvgRenderer renderer(SvgPath(name));
        if (!renderer.isValid()) return {};
        if (size.isEmpty()) size = renderer.defaultSize();
        // A 16 x 16 size at ratio 1.5 gives a 24 x 24 pixel image.
        QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The target is in pixels because the ratio is not set yet; setting it earlier would make
        // the painter scale the drawing a second time.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        painter.end();
        image.setDevicePixelRatio(dpr);
        return image;
    }
    QImage png(PngPath(name));
    if (png.isNull()) return {};
    if (size.isEmpty()) size = png.size();
    QImage scaled = png.size() == (QSizeF(size) * dpr).toSize()
                        ? png
                        : png.scaled((QSizeF(size) * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

QIcon LoadResourceIcon(const std::string& name) {
    QIcon icon;
    // Passing ratio 1.0 makes each side a pixel count, whatever the screen's density.
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image = LoadResourceImage(name, QSize(side, side), 1.0);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace kvr
