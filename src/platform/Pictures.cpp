/*
 * Renders SVG resources at the screen's pixel density and gathers several sizes into icons.
 */
#include "Pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace platform {

QPixmap RenderPicture(const QString& resource, QSize size) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(size * ratio);
  // Makes the painter work in logical pixels: at ratio 2, a 16-pixel picture fills 32 device
  // pixels.
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  if (renderer.isValid()) {
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  return pixmap;
}

QIcon PictureIcon(const QString& resource) {
  QIcon icon;
  for (const int side : {16, 24, 32, 48, 64}) icon.addPixmap(RenderPicture(resource, {side, side}));
  return icon;
}

}  // namespace platform
