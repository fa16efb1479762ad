// Small pictures for the symbol names the model and the views use ("hourglass", "checkmark.seal", ...),
// drawn here so the shell needs no icon theme, and the colours of the shell's states.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

namespace qv::app {

namespace ShellColor {
QColor green();
QColor orange();
QColor red();
QColor secondary();
QColor accent();
}  // namespace ShellColor

// A coloured disc with the symbol's mark, `size` pixels wide.
QPixmap symbolPixmap(std::string_view name, const QColor& color, int size = 16);
// The tray's icon in the sizes a notification area asks for.
QIcon symbolIcon(std::string_view name, const QColor& color);

}  // namespace qv::app
