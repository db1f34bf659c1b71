#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

namespace telquist {

// The program's icons are SVG files in the resource folder ":/icons/" (src/resources/icons),
// named without the ".svg" here ("telephone-blue"). User-interface thread only.

/// The icon `name` rendered at `size` device-independent pixels for the device-pixel `ratio`
/// (the pixmap has size × ratio pixels and that ratio set). Pixmaps are kept per name, size
/// and ratio, so asking again costs a look-up. An unknown name gives a transparent pixmap.
QPixmap IconPixmap(const QString &name, QSize size, qreal ratio = 1.0);

/// Draws the icon `name` scaled into `target` of the painter's current coordinates, as
/// vectors: for marks that a view places at fractional positions.
void PaintIcon(QPainter *painter, const QString &name, const QRectF &target);

} // namespace telquist
