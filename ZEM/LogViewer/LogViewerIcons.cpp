/*
 * Builds the log viewer's icons with QPainter. Drawn turns a drawing function into one icon
 * holding pixmaps at several sizes, and each drawing works in a 16-unit square. The command icons
 * go through Themed, so the desktop theme's icon of that name wins and the drawn one is only the
 * fallback. The program, group and file icons are always drawn. Page is the page-of-lines shape
 * that several icons share.
 */
#include "ZEM/LogViewer/LogViewerIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kInk(0x40, 0x48, 0x55);
const QColor kPaper(0xff, 0xff, 0xff);

// Draws on a 16-unit square scaled to each size.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    // Each pixmap goes into the same icon, so Qt can pick the nearest size. The scale is size/16
    // (1 at 16, 3 at 48), and pen widths scale with it: a 0.8 pen is 2.4 pixels wide at 48.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // The pixmap is filled transparent first, since a new QPixmap's content is undefined and
        // the shapes do not cover the whole square.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The desktop theme's picture of that name, else the drawn one.
QIcon Themed(const char* name, const QIcon& drawn) {
    return QIcon::fromTheme(QString::fromLatin1(name), drawn);
}

void Page(QPainter& painter, const QRectF& rect, int lines) {
    painter.setPen(QPen(kInk, 0.8));
    painter.setBrush(kPaper);
    painter.drawRect(rect);
    painter.setPen(QPen(kBlue, 0.8));
    for (int i = 0; i < lines; ++i) {
        // Lines start 2.5 units below the top and are 2.2 apart. Copy's pages have top 1.5 and 3
        // lines, so their lines lie at y 4.0, 6.2 and 8.4.
        const qreal y = rect.top() + 2.5 + i * 2.2;
        // Both ends are inset 1.8 from the sides, and odd-numbered lines end another 1.5 units
        // short.
        painter.drawLine(QPointF(rect.left() + 1.8, y), QPointF(rect.right() - 1.8 - (i % 2) * 1.5, y));
    }
}

}  // namespace

namespace LogViewerIcons {

QIcon Program() {
    return Drawn([](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBlue);
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        Page(painter, QRectF(4, 2.5, 8, 11), 4);
    });
}

QIcon Refresh() {
    return Themed("view-refresh", Drawn([](QPainter& painter) {
                      painter.setPen(QPen(QColor(0x2e, 0x8b, 0x57), 1.8, Qt::SolidLine, Qt::RoundCap));
                      painter.setBrush(Qt::NoBrush);
                      // Qt arc angles are in sixteenths of a degree, counterclockwise from three
                      // o'clock. This arc starts at 100° and spans 280°, leaving an 80° gap at the
                      // upper right, where the head is drawn.
                      painter.drawArc(QRectF(3, 3, 10, 10), 100 * 16, 280 * 16);
                      painter.setPen(Qt::NoPen);
                      painter.setBrush(QColor(0x2e, 0x8b, 0x57));
                      QPainterPath head;
                      head.moveTo(7.5, 0.8);
                      head.lineTo(11.5, 3.2);
                      head.lineTo(7.5, 5.8);
                      head.closeSubpath();
                      painter.drawPath(head);
                  }));
}

QIcon SelectAll() {
    return Themed("edit-select-all", Drawn([](QPainter& painter) {
                      painter.setPen(QPen(kInk, 0.8, Qt::DashLine));
                      painter.setBrush(QColor(0xcc, 0xdd, 0xf5));
                      painter.drawRect(QRectF(1.5, 2.5, 13, 11));
                      painter.setPen(QPen(kBlue, 1));
                      for (qreal y : {5.5, 8.0, 10.5}) {
                          painter.drawLine(QPointF(4, y), QPointF(12, y));
                      }
                  }));
}

QIcon Copy() {
    return Themed("edit-copy", Drawn([](QPainter& painter) {
                      Page(painter, QRectF(1.5, 1.5, 8, 10), 3);
                      Page(painter, QRectF(6.5, 4.5, 8, 10), 3);
                  }));
}

QIcon ClearLog() {
    return Themed("edit-clear", Drawn([](QPainter& painter) {
                      Page(painter, QRectF(2.5, 1.5, 9, 12), 4);
                      painter.setPen(QPen(QColor(0xc8, 0x2a, 0x2a), 2, Qt::SolidLine, Qt::RoundCap));
                      // The cross spans 9 to 14 on both axes, over the page's lower right corner,
                      // which ends at 11.5 across and 13.5 down.
                      painter.drawLine(QPointF(9, 9), QPointF(14, 14));
                      painter.drawLine(QPointF(14, 9), QPointF(9, 14));
                  }));
}

QIcon Group() {
    return Drawn([](QPainter& painter) {
        painter.setPen(QPen(QColor(0xa0, 0x7a, 0x1e), 0.8));
        painter.setBrush(QColor(0xf2, 0xc9, 0x4c));
        QPainterPath folder;
        folder.moveTo(1.5, 3.5);
        folder.lineTo(6, 3.5);
        folder.lineTo(7.5, 5);
        folder.lineTo(14.5, 5);
        folder.lineTo(14.5, 13.5);
        folder.lineTo(1.5, 13.5);
        folder.closeSubpath();
        painter.drawPath(folder);
    });
}

QIcon File() {
    return Drawn([](QPainter& painter) { Page(painter, QRectF(3.5, 1.5, 9, 13), 5); });
}

}  // namespace LogViewerIcons
