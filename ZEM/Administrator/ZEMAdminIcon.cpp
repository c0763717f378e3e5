/*
 * Builds the application icon by painting one design on a 32-unit grid and rendering it at five
 * pixel sizes. Draw scales the painter to the requested size, and ZEMAdminIcon collects every
 * rendering in one QIcon, which picks the closest size for each use.
 */
#include "ZEM/Administrator/ZEMAdminIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    // The transparent fill keeps the corners outside the rounded tile see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The factor scales each grid coordinate to pixels. At 16 pixels it is 0.5, so the 30-unit
    // tile covers 15 pixels.
    painter.scale(size / 32.0, size / 32.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    // Paper tray, body and the sheet coming out.
    painter.setBrush(QColor(0xe8, 0xee, 0xf6));
    painter.drawRect(QRectF(10, 6, 12, 6));
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawRoundedRect(QRectF(6, 11, 20, 10), 2, 2);
    painter.setBrush(QColor(0xe8, 0xee, 0xf6));
    painter.drawRect(QRectF(10, 18, 12, 8));
    painter.setBrush(QColor(0x3c, 0xb3, 0x71));
    painter.drawEllipse(QPointF(22.5, 14), 1.2, 1.2);
    painter.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), 1));
    painter.drawLine(QPointF(12, 21), QPointF(20, 21));
    painter.drawLine(QPointF(12, 23.5), QPointF(18, 23.5));
    return pixmap;
}

}  // namespace

QIcon ZEMAdminIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(Draw(size));
    }
    return icon;
}
