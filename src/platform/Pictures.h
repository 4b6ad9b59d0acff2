#pragma once
// The program's pictures are small SVG files in the Qt resources; these render them crisply at the
// size a widget wants. A picture that is missing renders as a transparent one. Main thread only.
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace platform {

// The picture at `resource` (":/...svg") drawn into a pixmap of `size` logical pixels.
QPixmap RenderPicture(const QString& resource, QSize size);

// An icon holding the picture at the sizes menus, tool bars, title bars and task bars use.
QIcon PictureIcon(const QString& resource);

}  // namespace platform
