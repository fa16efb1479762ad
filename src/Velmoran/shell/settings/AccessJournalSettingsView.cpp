// The Journal section.
#include "Velmoran/shell/settings/AccessJournalSettingsView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "core/Enum.h"

namespace qv::app {

WorkspaceNames AccessJournalSettingsView::workspaceNames(const std::vector<contracts::WorkspaceDTO>& workspaces) {
  WorkspaceNames names;
  for (const auto& workspace : workspaces) {
    auto text = workspace.id.text();
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names[text] = workspace.displayName;
  }
  return names;
}

std::vector<RecordRow> AccessJournalSettingsView::recordRows(const std::vector<agent::AccessRecord>& records,
                                                             const WorkspaceNames& names, const SettingsFormats& formats) {
  std::vector<RecordRow> rows;
  rows.reserve(records.size());
  for (const auto& record : records) {
    RecordRow row;
    const auto mark = SettingsTexts::accessOutcomeMark(record);
    row.symbol = mark.symbol;
    row.symbolColor = namedColor(mark.colour);
    row.lines.push_back({accessOperationText(record), RecordRow::Style::body, {}, {}});
    if (record.repeats >= 2) row.badges.push_back(fmt::format("\u00D7{}", record.repeats));
    if (record.provenance == agent::AccessProvenance::claimed) row.badges.push_back("as the device said");
    if (record.subject) {
      if (auto summary = accessSubjectSummary(*record.subject, names)) {
        row.lines.push_back({*summary, RecordRow::Style::monospace, namedColor("secondary"),
                             record.subject->referenceKey().value_or("")});
      }
    }
    const auto* failed = std::get_if<agent::AccessOutcomeCase::failed>(&record.outcome);
    row.lines.push_back({SettingsTexts::accessTimeText(record, formats.dateAndTime, formats.time) + " \u00B7 " +
                             accessOutcomeJournalText(record.outcome),
                         RecordRow::Style::small, namedColor("tertiary"), failed ? failed->code : ""});
    row.trailing = accessDeviceText(record);
    rows.push_back(std::move(row));
  }
  return rows;
}

AccessJournalSettingsView::AccessJournalSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent) {
  setObjectName("journalSection");
  auto* outer = columnLayout(this, 0);
  auto* band = new QWidget(this);
  auto* column = columnLayout(band, 8, 12);
  enabled_ = new QCheckBox("Keep an access journal", band);
  enabled_->setObjectName("journalEnabled");
  column->addWidget(enabled_);
  caption_ = captionLabel("", band);
  caption_->setObjectName("journalCaption");
  column->addWidget(caption_);
  auto* filters = new QHBoxLayout();
  filters->setSpacing(8);
  device_ = new QComboBox(band);
  device_->setObjectName("deviceFilter");
  device_->setFixedWidth(180);
  device_->addItem("All devices");
  filters->addWidget(device_);
  domain_ = new QComboBox(band);
  domain_->setObjectName("sectionFilter");
  domain_->setFixedWidth(160);
  domain_->addItem("All sections");
  for (auto domain : qv::allCases<wire::ServiceDomain>()) domain_->addItem(qstring(SettingsTexts::domainTitle(domain)));
  filters->addWidget(domain_);
  search_ = new QLineEdit(band);
  search_->setObjectName("search");
  search_->setPlaceholderText("Path, process, query");
  filters->addWidget(search_, 1);
  column->addLayout(filters);
  housekeeping_ = new QCheckBox("Show app housekeeping", band);
  housekeeping_->setObjectName("housekeeping");
  housekeeping_->setToolTip("Presence, the open screen, notification addresses, subscriptions and the lists the app "
                            "refreshes its screens with. They are always recorded; a refused attempt is shown even when "
                            "this is off.");
  column->addWidget(housekeeping_);
  outer->addWidget(band);
  outer->addWidget(horizontalRule(this));

  empty_ = new EmptyState(this);
  outer->addWidget(empty_, 1);
  records_ = new RecordList(this);
  records_->setObjectName("records");
  outer->addWidget(records_, 1);
  outer->addWidget(horizontalRule(this));

  const auto bar = footBar(outer);
  auto* counts = new QWidget(bar.widget);
  auto* countColumn = columnLayout(counts, 1);
  count_ = captionLabel("", counts);
  count_->setObjectName("recordCount");
  countColumn->addWidget(count_);
  countColumn->addWidget(captionLabel("What a device did with its own copy is known only from what it says. The absence "
                                      "of such a record does not mean there is no copy.",
                                      counts, QColor(160, 160, 160)));
  bar.row->addWidget(counts, 1);
  auto* reveal = bar.button("Show in the file manager");
  auto* exporting = bar.button("Export\u2026");

  connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
    parts_.front->setAccessJournalEnabled(on);
    caption_->setText(qstring(SettingsTexts::journalCaption(on)));
  });
  connect(device_, &QComboBox::activated, this, [this](int index) {
    setFilter([this, index](agent::AccessQuery& filter) {
      filter.device = index <= 0 ? std::nullopt
                                 : std::optional<domain::DeviceID>(domain::DeviceID{shownDevices_[static_cast<std::size_t>(index - 1)]});
    });
  });
  connect(domain_, &QComboBox::activated, this, [this](int index) {
    setFilter([index](agent::AccessQuery& filter) {
      filter.domain = index <= 0 ? std::nullopt
                                 : std::optional<wire::ServiceDomain>(static_cast<wire::ServiceDomain>(index - 1));
    });
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    setFilter([text = search_->text().toStdString()](agent::AccessQuery& filter) { filter.text = text; });
  });
  connect(housekeeping_, &QCheckBox::clicked, this, [this](bool on) {
    setFilter([on](agent::AccessQuery& filter) { filter.includesHousekeeping = on; });
  });
  connect(reveal, &QPushButton::clicked, this, [this] { parts_.desktop->reveal(parts_.accessJournalLocation); });
  connect(exporting, &QPushButton::clicked, this, [this] { exportRecords(); });
  render(AgentSnapshot{});
}

void AccessJournalSettingsView::setFilter(const std::function<void(agent::AccessQuery&)>& change) {
  auto filter = last_ ? last_->accessFilter : initialAccessFilter();
  change(filter);
  // An equal filter reloads nothing: the model compares.
  parts_.front->setAccessFilter(filter);
}

void AccessJournalSettingsView::appeared() {
  auto model = parts_.model;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model](concurrency::CancelToken) -> concurrency::Async<void> {
        co_await model->reloadPairedDevices();
        co_await model->reloadWorkspaces();
        co_await model->reloadAccessRecords();
      }));
}

void AccessJournalSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  const bool on = snapshot.settings.accessJournalEnabled;
  enabled_->setChecked(on);
  caption_->setText(qstring(SettingsTexts::journalCaption(on)));
  std::vector<std::string> devices;
  for (const auto& device : snapshot.pairedDevices) devices.push_back(device.id.rawValue);
  if (devices != shownDevices_) {
    shownDevices_ = devices;
    while (device_->count() > 1) device_->removeItem(1);
    for (const auto& device : snapshot.pairedDevices) device_->addItem(qstring(device.name()));
  }
  const auto& filter = snapshot.accessFilter;
  int deviceIndex = 0;
  for (std::size_t index = 0; filter.device && index < shownDevices_.size(); ++index) {
    if (shownDevices_[index] == filter.device->rawValue) deviceIndex = static_cast<int>(index) + 1;
  }
  device_->setCurrentIndex(deviceIndex);
  domain_->setCurrentIndex(filter.domain ? static_cast<int>(*filter.domain) + 1 : 0);
  housekeeping_->setChecked(filter.includesHousekeeping);

  const bool empty = snapshot.accessRecords.empty();
  empty_->set("list.bullet.rectangle", "No records", SettingsTexts::journalEmptyDescription(on));
  empty_->setVisible(empty);
  records_->setVisible(!empty);
  records_->setRows(recordRows(snapshot.accessRecords, workspaceNames(snapshot.workspaces), parts_.formats));
  count_->setText(qstring(fmt::format("{} records", snapshot.accessRecords.size())));
}

void AccessJournalSettingsView::exportRecords() {
  auto post = tasks_.poster();
  parts_.front->exportAccessJournal([post, self = this](std::string text) {
    post([self, text = std::move(text)] {
      auto file = self->parts_.desktop->chooseSaveFile(self, QString::fromStdString(std::string(AccessJournalExport::fileName)),
                                                       "Tab-separated text (*.tsv)");
      // A failed write is not reported.
      if (file) (void)writeTextAtomically(*file, text);
    });
  });
}

}  // namespace qv::app
