#pragma once
// A list of small pictures of one size (16 x 16 for the list controls),
// addressed by index. Pictures come from the program's icons, from single
// images, or from a strip of images side by side in one bitmap whose key
// colour (magenta, 255/0/255, in the program's strips) is left transparent.
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QRgb>
#include <QSize>

namespace kvr {

inline constexpr QRgb kMagentaKey = 0xFFFF00FF;

class CImageList {
public:
    CImageList() = default;

    // An empty list for images of cx x cy (device-independent pixels).
    bool Create(int cx, int cy);
    // The images of a strip: `strip` cut into pieces cx wide (its height
    // is the image height); pixels of crKey become transparent. False
    // (and an empty list) for a null strip or cx < 1.
    bool CreateFromStrip(const QImage& strip, int cx, QRgb crKey = kMagentaKey);
    // The same from the program's bitmap `name` ("bmp177"), drawn for the
    // screen's pixel density.
    bool CreateFromBitmap(const std::string& name, int cx, QRgb crKey = kMagentaKey);
    void DeleteImageList() { m_images.clear(); }

    // Adds one image (scaled to the list's size when it differs), with an
    // optional key colour; returns its index, -1 on failure.
    int Add(const QImage& image, std::optional<QRgb> crKey = {});
    // Adds the program's icon `name` ("icon141"); -1 when it is missing.
    int AddIcon(const std::string& name);

    int GetImageCount() const { return int(m_images.size()); }
    QSize GetImageSize() const { return m_size; }
    // Null icon / image for an index out of range.
    QIcon GetIcon(int nImage) const;
    QImage GetImage(int nImage) const;

private:
    QSize m_size{16, 16};
    std::vector<QImage> m_images;
};

// `image` with the pixels of crKey made transparent (ARGB32).
QImage MaskKeyColour(const QImage& image, QRgb crKey);

}  // namespace kvr
