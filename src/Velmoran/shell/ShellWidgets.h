// Small building blocks the shell's views share: a symbol with a text, and text styles.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <string>
#include <string_view>

class QVBoxLayout;

namespace qv::app {

// A label with a symbol in front of its text; `text()` is the label holding the words, shown as plain text.
class SymbolLabel final : public QWidget {
 public:
  explicit SymbolLabel(QWidget* parent = nullptr);
  // An empty symbol name shows the text alone.
  void set(const std::string& text, std::string_view symbol, const QColor& color);
  QLabel* text() const { return text_; }
  const std::string& symbol() const { return symbol_; }

 private:
  QLabel* icon_;
  QLabel* text_;
  std::string symbol_;
};

QString qstring(std::string_view text);
// A vertical layout on `widget` with the same margin on every edge.
QVBoxLayout* columnLayout(QWidget* widget, int spacing, int margin = 0);
// Font and colour of a text style: caption (smaller), headline (bold), title (larger, semibold).
void styleCaption(QLabel* label, const QColor& color);
void styleHeadline(QLabel* label);
void styleTitle(QLabel* label, int pointSizeDelta = 3);
void styleSecondary(QLabel* label);

}  // namespace qv::app
