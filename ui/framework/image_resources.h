#pragma once
// Pictures of the program: ":/images/<name>.svg" (or .png), drawn at the
// size a caller asks for, sharp on high-density screens.
#include <string>

#include <QIcon>
#include <QImage>
#include <QSize>

namespace kvr {

// Natural size of the picture in device-independent pixels; empty when the
// program has no picture of that name.
QSize ResourceImageSize(const std::string& name);

// The picture drawn at `size` (natural size when empty) for the given
// device pixel ratio (the primary screen's when 0). Null when missing. The
// image carries the ratio, so its logical size is `size`.
QImage LoadResourceImage(const std::string& name, QSize size = {}, qreal dpr = 0);

// An icon with the picture drawn at the usual icon sizes.
QIcon LoadResourceIcon(const std::string& name);

// Names used for numbered resources: "bmp<id>", "icon<id>".
inline std::string BitmapName(int nId) { return "bmp" + std::to_string(nId); }
inline std::string IconName(int nId) { return "icon" + std::to_string(nId); }

}  // namespace kvr
