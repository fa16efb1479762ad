// Notices drawn from the live-ops list, rebuilt whole on each change: the list is short.
#include "Velmoran/shell/AgentAdvisorySection.h"

#include <algorithm>

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

// One notice's frame: a click anywhere outside its cross toggles it; the cross takes its own clicks.
class NoticeEntry final : public QWidget {
 public:
  NoticeEntry(std::function<void()> toggle, QWidget* parent) : QWidget(parent), toggle_(std::move(toggle)) {
    auto* details = new QAction("Read the details", this);
    addAction(details);
    connect(details, &QAction::triggered, this, [this] { toggle_(); });
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_();
  }

 private:
  std::function<void()> toggle_;
};

// About two lines of the label's font: a closed notice shows no more of a long title.
void limitToTwoLines(QLabel* label) {
  const QFontMetrics metrics(label->font());
  label->setMaximumHeight(metrics.lineSpacing() * 2);
}

}  // namespace

AgentAdvisorySection::AgentAdvisorySection(std::function<void(const std::string& id)> dismiss, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), column_(columnLayout(this, 8, 12)) {
  setObjectName("advisories");
}

void AgentAdvisorySection::render(std::vector<Notice> notices) {
  if (notices == notices_) return;
  notices_ = std::move(notices);
  if (expanded_) {
    const bool present = std::any_of(notices_.begin(), notices_.end(),
                                     [this](const Notice& notice) { return notice.id == *expanded_; });
    if (!present) expanded_.reset();
  }
  rebuild();
}

void AgentAdvisorySection::toggle(const std::string& id) {
  if (expanded_ == id) {
    expanded_.reset();
  } else {
    expanded_ = id;
  }
  rebuild();
}

void AgentAdvisorySection::rebuild() {
  while (auto* item = column_->takeAt(0)) {
    // Later: the click that led here may still be running in one of them.
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->setObjectName(QString());
      widget->deleteLater();
    }
    delete item;
  }
  for (const auto& notice : notices_) column_->addWidget(entry(notice));
}

QWidget* AgentAdvisorySection::entry(const Notice& notice) {
  const std::string id = notice.id;
  const bool open = expanded_ == id;
  auto* frame = new NoticeEntry([this, id] { toggle(id); }, this);
  frame->setObjectName(qstring("notice:" + id));
  auto* column = columnLayout(frame, 4);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  const QColor tint = notice.isProminent ? ShellColor::orange() : ShellColor::secondary();
  auto* symbol = new QLabel(frame);
  symbol->setObjectName("symbol");
  symbol->setPixmap(symbolPixmap(notice.symbolName, tint, 14));
  symbol->setProperty("symbolName", qstring(notice.symbolName));
  row->addWidget(symbol, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(qstring(notice.title), frame);
  title->setObjectName("title");
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont font = title->font();
  font.setWeight(notice.isProminent ? QFont::Medium : QFont::Normal);
  title->setFont(font);
  if (!open) limitToTwoLines(title);
  texts->addWidget(title);
  if (notice.until) {
    auto* until = new QLabel(qstring(*notice.until), frame);
    until->setObjectName("until");
    until->setTextFormat(Qt::PlainText);
    styleCaption(until, ShellColor::secondary());
    texts->addWidget(until);
  }
  row->addLayout(texts, 1);

  auto* cross = new QToolButton(frame);
  cross->setObjectName("dismiss");
  cross->setAutoRaise(true);
  cross->setIcon(QIcon(symbolPixmap("xmark", ShellColor::secondary(), 10)));
  cross->setAccessibleName("Dismiss the notice");
  cross->setToolTip("Dismiss the notice");
  connect(cross, &QToolButton::clicked, this, [this, id] {
    if (dismiss_) dismiss_(id);
  });
  row->addWidget(cross, 0, Qt::AlignTop);
  column->addLayout(row);

  if (open) {
    auto* body = new QLabel(qstring(notice.body), frame);
    body->setObjectName("body");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    styleCaption(body, ShellColor::secondary());
    column->addWidget(body);
  }
  return frame;
}

}  // namespace qv::app
