// Small building blocks the shell's views share: a symbol with a text, and text styles.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <string>
#include <string_view>

class QVBoxLayout;
class QHBoxLayout;
class QLayout;
class QFrame;
class QPushButton;
class QScrollArea;
class QToolButton;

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
// A column on a widget of its own, added to `column`: rows a view clears and fills again as one.
QVBoxLayout* nestedColumn(QVBoxLayout* column, int spacing);
// Font and colour of a text style: caption (smaller), headline (bold), title (larger, semibold).
void styleCaption(QLabel* label, const QColor& color);
void styleHeadline(QLabel* label);
void styleTitle(QLabel* label, int pointSizeDelta = 3);
void styleSecondary(QLabel* label);
void styleMonospace(QLabel* label);
void setTextColor(QLabel* label, const QColor& color);

// A label of data (a name, a path, an identifier): never read as markup.
QLabel* plainLabel(const std::string& text, QWidget* parent);
// A caption: the smaller font in `color`, wrapping, plain text.
QLabel* captionLabel(const std::string& text, QWidget* parent, const QColor& color = QColor(120, 120, 120));
// A headline: the bold font, plain text.
QLabel* headlineLabel(const QString& text, QWidget* parent);
// A thin horizontal line between parts.
QFrame* horizontalRule(QWidget* parent);
// A push button that Return does not press: Return belongs to the field or the sheet's default button.
QPushButton* actionButton(const QString& text, QWidget* parent);
// A flat button showing a symbol alone; `label` is its tooltip, accessible name and object name.
QToolButton* symbolButton(std::string_view symbol, const QString& label, QWidget* parent);
// A scroll area without a frame whose content follows its width.
QScrollArea* scrollArea(QWidget* parent);
// The content of `area`: a new widget with a column layout, `margin` on every edge.
QVBoxLayout* scrolledColumn(QScrollArea* area, int spacing, int margin = 0);

// The bar along the foot of a view, its row inset by 12 on every edge.
struct FootBar {
  QWidget* widget;
  QHBoxLayout* row;
  // An action button added at the end of the row.
  QPushButton* button(const QString& text) const;
};
// A foot bar added at the end of `column`, on the column's widget.
FootBar footBar(QVBoxLayout* column);
// "green", "orange", "red", "blue", "secondary", "tertiary" as the shell's colours.
QColor namedColor(std::string_view name);
// Deletes every widget and sub-layout of `layout`, keeping the layout itself.
void clearLayout(QLayout* layout);
// A symbol alone, `size` pixels wide.
QLabel* symbolLabel(std::string_view symbol, const QColor& color, QWidget* parent, int size = 16);

// One line of text cut in the middle when it does not fit; plain text, selectable when asked.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
};

// What a list shows when it has nothing: a symbol, a title and a description.
class EmptyState final : public QWidget {
 public:
  explicit EmptyState(QWidget* parent = nullptr);
  void set(std::string_view symbol, const std::string& title, const std::string& description);
  QLabel* title() const { return title_; }
  QLabel* description() const { return description_; }
  const std::string& symbol() const { return symbol_; }

 private:
  QLabel* icon_;
  QLabel* title_;
  QLabel* description_;
  std::string symbol_;
};

}  // namespace qv::app
