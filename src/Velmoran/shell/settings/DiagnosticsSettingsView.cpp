// The Diagnostics section.
#include "Velmoran/shell/settings/DiagnosticsSettingsView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>
#include <fmt/format.h>

#include "Diagnostics/DiagnosticLog.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "core/Enum.h"

namespace qv::app {

using Event = diagnostics::DiagnosticEvent;

std::vector<RecordRow> DiagnosticsSettingsView::eventRows(const std::vector<Event>& events, std::optional<Event::Area> area,
                                                          const SettingsFormats& formats) {
  std::vector<RecordRow> rows;
  for (const auto& event : events) {
    if (area && event.area != *area) continue;
    RecordRow row;
    const auto mark = SettingsTexts::diagnosticLevelMark(event.level);
    row.symbol = mark.symbol;
    row.symbolColor = namedColor(mark.colour);
    row.lines.push_back({event.title, RecordRow::Style::body, {}, {}});
    if (!event.details.empty()) {
      // The row shows every value as stored; only the copied and exported text masks the sensitive ones.
      std::string details;
      for (const auto& detail : event.details) details += (details.empty() ? "" : "   ") + detail.name + " " + detail.value;
      row.lines.push_back({details, RecordRow::Style::caption, namedColor("secondary"), {}});
    }
    row.lines.push_back({formats.dateAndTime(event.occurredAt) + " \u00B7 " + diagnostics::DiagnosticNaming::areaTitle(event.area),
                         RecordRow::Style::small, namedColor("tertiary"), {}});
    rows.push_back(std::move(row));
  }
  return rows;
}

DiagnosticsSettingsView::DiagnosticsSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent) {
  setObjectName("diagnosticsSection");
  auto* outer = columnLayout(this, 0);
  auto* band = new QWidget(this);
  auto* column = columnLayout(band, 8, 12);
  detailed_ = new QCheckBox("Detailed diagnostics", band);
  detailed_->setObjectName("detailed");
  column->addWidget(detailed_);
  caption_ = captionLabel("", band);
  caption_->setObjectName("diagnosticsCaption");
  column->addWidget(caption_);
  areas_ = new QComboBox(band);
  areas_->setObjectName("areaFilter");
  areas_->setMaximumWidth(200);
  areas_->addItem("All areas");
  for (auto area : qv::allCases<Event::Area>()) areas_->addItem(qstring(diagnostics::DiagnosticNaming::areaTitle(area)));
  column->addWidget(areas_);
  column->addWidget(horizontalRule(band));
  auto* fileRow = new QHBoxLayout();
  fileRow->addWidget(new QLabel("Log file", band));
  fileRow->addStretch(1);
  open_ = actionButton("Open", band);
  fileRow->addWidget(open_);
  auto* reveal = actionButton("Show in the file manager", band);
  fileRow->addWidget(reveal);
  column->addLayout(fileRow);
  auto* folder = new ElidedLabel(band);
  folder->setObjectName("diagnosticsFolder");
  folder->setFullText(QString::fromStdString(parts_.diagnosticsLocation.string()));
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styleCaption(folder, ShellColor::secondary());
  styleMonospace(folder);
  column->addWidget(folder);
  // A text of this program's own: its Markdown shows the two extensions as code.
  auto* note = new QLabel(band);
  note->setTextFormat(Qt::MarkdownText);
  note->setWordWrap(true);
  note->setText("A day is kept as a pair of files: `.log` reads with any tool and holds no paths and no names \u2014 it "
                "is sent as it is; `.jsonl` keeps the whole record and stays on this computer. Both are kept for a week.");
  styleCaption(note, ShellColor::secondary());
  column->addWidget(note);
  outer->addWidget(band);
  outer->addWidget(horizontalRule(this));

  empty_ = new EmptyState(this);
  empty_->set("waveform.path.ecg", "Quiet so far",
              "Connections, drops, refused operations and their reasons show up here \u2014 what one works from when "
              "something did not go through.");
  outer->addWidget(empty_, 1);
  feed_ = new RecordList(this);
  feed_->setObjectName("feed");
  outer->addWidget(feed_, 1);
  outer->addWidget(horizontalRule(this));
  const auto bar = footBar(outer);
  count_ = captionLabel("", bar.widget);
  count_->setObjectName("eventCount");
  count_->setWordWrap(false);
  bar.row->addWidget(count_);
  bar.row->addStretch(1);
  auto* copy = bar.button("Copy");
  auto* exporting = bar.button("Export\u2026");

  connect(detailed_, &QCheckBox::clicked, this, [this](bool on) {
    parts_.front->setDiagnosticsDetailed(on);
    caption_->setText(qstring(SettingsTexts::diagnosticsCaption(on)));
  });
  connect(areas_, &QComboBox::activated, this, [this](int index) {
    selectArea(index <= 0 ? std::nullopt : std::optional<Event::Area>(static_cast<Event::Area>(index - 1)));
  });
  connect(open_, &QPushButton::clicked, this, [this] { parts_.desktop->openFile(parts_.front->diagnosticsLogPath()); });
  connect(reveal, &QPushButton::clicked, this, [this] { parts_.desktop->reveal(parts_.diagnosticsLocation); });
  connect(copy, &QPushButton::clicked, this, [this] { copyLog(); });
  connect(exporting, &QPushButton::clicked, this, [this] { exportLog(); });
  render(AgentSnapshot{});
}

void DiagnosticsSettingsView::appeared() {
  auto model = parts_.model;
  auto log = parts_.diagnostics;
  if (!log) return;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model, log](concurrency::CancelToken token) -> concurrency::Async<void> {
        auto recent = co_await log->recent(feedLimit);
        co_await model->setDiagnosticEvents(std::move(recent));
        co_await model->followDiagnostics(token);
      }));
}

void DiagnosticsSettingsView::selectArea(std::optional<Event::Area> area) {
  area_ = area;
  areas_->setCurrentIndex(area ? static_cast<int>(*area) + 1 : 0);
  if (last_) render(*last_);
}

void DiagnosticsSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  detailed_->setChecked(snapshot.settings.diagnosticsDetailed);
  caption_->setText(qstring(SettingsTexts::diagnosticsCaption(snapshot.settings.diagnosticsDetailed)));
  std::error_code ignored;
  open_->setEnabled(parts_.front && std::filesystem::exists(parts_.front->diagnosticsLogPath(), ignored));
  auto rows = eventRows(snapshot.diagnosticEvents, area_, parts_.formats);
  empty_->setVisible(rows.empty());
  feed_->setVisible(!rows.empty());
  count_->setText(qstring(fmt::format("{} records", rows.size())));
  feed_->setRows(std::move(rows));
}

void DiagnosticsSettingsView::withLogText(std::function<void(std::string)> use) {
  auto log = parts_.diagnostics;
  if (!log) return;
  tasks_.run<std::string>([log] { return log->text(exportLimit); }, std::move(use));
}

void DiagnosticsSettingsView::copyLog() {
  withLogText([this](std::string text) { parts_.desktop->copyText(text); });
}

void DiagnosticsSettingsView::exportLog() {
  withLogText([this](std::string text) {
    auto file = parts_.desktop->chooseSaveFile(this, "diagnostics.txt", "Plain text (*.txt)");
    if (file) (void)writeTextAtomically(*file, text);
  });
}

}  // namespace qv::app
