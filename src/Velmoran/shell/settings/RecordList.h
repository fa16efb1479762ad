// The long lists of the settings (security events, journal records, incidents): a list view over a model
// of rows, each a symbol, a few lines of text in their styles, badges after the first line and a label at
// the trailing edge, drawn as plain text. Ctrl+C copies the selected row's lines.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <string>
#include <vector>

namespace qv::app {

struct RecordRow {
  enum class Style { body, caption, small, monospace };
  struct Line {
    std::string text;
    Style style = Style::body;
    QColor color;
    std::string tooltip;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::string symbol;
  QColor symbolColor;
  std::vector<Line> lines;
  // Small capsules after the first line ("×3", "as the device said").
  std::vector<std::string> badges;
  // Shown at the trailing edge, cut in the middle beyond `trailingWidth`.
  std::string trailing;
  int trailingWidth = 120;
  friend bool operator==(const RecordRow&, const RecordRow&) = default;
};

class RecordListModel final : public QAbstractListModel {
 public:
  explicit RecordListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setRows(std::vector<RecordRow> rows);
  const std::vector<RecordRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<RecordRow> rows_;
};

class RecordList final : public QListView {
 public:
  explicit RecordList(QWidget* parent = nullptr);
  // Replaces the rows only when they changed, so the view keeps its place.
  void setRows(std::vector<RecordRow> rows);
  const std::vector<RecordRow>& rows() const { return model_->rows(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  RecordListModel* model_;
};

}  // namespace qv::app
