#pragma once

#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace zv::testing {

// A picture of one colour, `width` by `height` pixels, as PNG bytes.
inline std::string png_bytes(int width, int height, const QColor& fill) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The same as Base64 text, as a build stores a picked picture.
inline std::string png_base64(int width, int height, const QColor& fill) {
    return QByteArray::fromStdString(png_bytes(width, height, fill)).toBase64().toStdString();
}

}  // namespace zv::testing
