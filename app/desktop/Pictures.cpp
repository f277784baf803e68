/*
 * Paints a small icon with QPainter into an in-memory image and returns it encoded as PNG, without
 * touching a file.
 */
#include "app/desktop/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

std::string QevIconPng(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be cleared before the shapes are drawn over
    // it.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below use a 32-unit grid: at size 64 a unit is two pixels, so the body, 28
        // units wide, covers 56.
        p.scale(size / 32.0, size / 32.0);
        // Body of the pocket computer.
        p.setPen(QPen(QColor(40, 40, 60), 1.2));
        p.setBrush(QColor(90, 100, 130));
        p.drawRoundedRect(QRectF(2, 6, 28, 20), 3, 3);
        // Its one-line display.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(170, 200, 140));
        p.drawRect(QRectF(5, 9, 22, 6));
        p.setBrush(QColor(40, 60, 30));
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(6.5 + i * 3, 10.5, 2, 3));
        // Keys.
        p.setBrush(QColor(230, 230, 235));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 6; ++col)
                p.drawRect(QRectF(5 + col * 3.8, 17.5 + row * 3.5, 2.6, 2.2));
        // The cable to the host.
        p.setPen(QPen(QColor(220, 120, 30), 2));
        p.setBrush(Qt::NoBrush);
        QPainterPath cable;
        cable.moveTo(16, 26);
        cable.cubicTo(16, 30, 26, 28, 30, 31);
        p.drawPath(cable);
    }
    // The painter is gone by now, so the drawing is finished before the image is encoded.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
