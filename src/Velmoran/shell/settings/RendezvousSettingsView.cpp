// The Servers section, its forms and its live refresh.
#include "Velmoran/shell/settings/RendezvousSettingsView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "AgentCore/reachability/NodeHealth.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "Velmoran/shell/settings/NodeCatalogView.h"

namespace qv::app {

namespace {

constexpr std::string_view fingerprintCommand =
    "openssl x509 -in cert.pem -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64";

std::string trimmed(const QString& text) {
  std::string value = text.toStdString();
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::string uppercased(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

QLineEdit* field(const QString& placeholder, const char* name, QWidget* parent, int width = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setObjectName(name);
  if (width > 0) edit->setFixedWidth(width);
  return edit;
}

}  // namespace

RendezvousSettingsView::RendezvousSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent), model_(parts_.servers) {
  setObjectName("serversSection");
  auto* outer = columnLayout(this, 0);
  empty_ = new EmptyState(this);
  empty_->set("wifi", "Local network only",
              "Devices on the same network as this computer find it by themselves. A server is needed to connect from "
              "outside \u2014 ours or your own.");
  outer->addWidget(empty_, 1);
  list_ = new QListWidget(this);
  list_->setObjectName("servers");
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  outer->addWidget(list_, 1);
  outer->addWidget(horizontalRule(this));

  auto* scroll = scrollArea(this);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* column = scrolledColumn(scroll, 8, 12);
  auto* content = column->parentWidget();
  failure_ = new SymbolLabel(content);
  failure_->setObjectName("serverFailure");
  column->addWidget(failure_);

  buttonRow_ = new QWidget(content);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* addOne = actionButton("Add a server\u2026", buttonRow_);
  buttons->addWidget(addOne);
  speed_ = actionButton("Check speed", buttonRow_);
  speed_->setObjectName("checkSpeed");
  buttons->addWidget(speed_);
  buttons->addStretch(1);
  orderNote_ = captionLabel("Devices try from the top down; this computer is present on all of them", buttonRow_);
  orderNote_->setObjectName("orderNote");
  orderNote_->setWordWrap(false);
  buttons->addWidget(orderNote_);
  column->addWidget(buttonRow_);
  guideLine_ = new QWidget(content);
  auto* guide = new QHBoxLayout(guideLine_);
  guide->setContentsMargins(0, 0, 0, 0);
  guide->addWidget(symbolLabel("server.rack", ShellColor::secondary(), guideLine_, 12));
  auto* howTo = actionButton("How to run one", guideLine_);
  howTo->setFlat(true);
  guide->addWidget(howTo);
  guide->addStretch(1);
  column->addWidget(guideLine_);

  addFormWidget_ = new QWidget(content);
  addFormWidget_->setObjectName("addServerForm");
  auto* formColumn = columnLayout(addFormWidget_, 10);
  formColumn->addWidget(nameLine(addFormWidget_, true));
  auto* address = new QHBoxLayout();
  form_.host = field("address or node name", "host", addFormWidget_);
  form_.port = field("port", "port", addFormWidget_, 70);
  form_.port->setText("7443");
  address->addWidget(form_.host, 1);
  address->addWidget(form_.port);
  formColumn->addLayout(address);
  auto* roleLine = new QHBoxLayout();
  roleLine->setSpacing(12);
  for (auto role : {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push}) {
    auto* box = new QCheckBox(qstring(SettingsTexts::roleTitle(role)), addFormWidget_);
    box->setChecked(role == domain::RendezvousRole::signaling);
    form_.roles[role] = box;
    roleLine->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this] { renderFlag(); });
  }
  roleLine->addStretch(1);
  formColumn->addLayout(roleLine);
  form_.fingerprint = field("key fingerprint, base64 \u2014 optional", "fingerprint", addFormWidget_);
  formColumn->addWidget(form_.fingerprint);
  auto* help = captionLabel("The fingerprint is printed by a command from the deployment guide: " +
                                std::string(fingerprintCommand),
                            addFormWidget_);
  help->setTextInteractionFlags(Qt::TextSelectableByMouse);
  formColumn->addWidget(help);
  auto* formButtons = new QHBoxLayout();
  auto* cancel = actionButton("Cancel", addFormWidget_);
  formButtons->addWidget(cancel);
  formButtons->addStretch(1);
  form_.add = new QPushButton("Add", addFormWidget_);
  form_.add->setDefault(true);
  formButtons->addWidget(form_.add);
  formColumn->addLayout(formButtons);
  column->addWidget(addFormWidget_);

  catalogue_ = new NodeCatalogView(parts_, content);
  column->addWidget(catalogue_);
  column->addStretch(1);
  outer->addWidget(scroll, 1);

  connect(addOne, &QPushButton::clicked, this, [this] { beginAdding(); });
  connect(cancel, &QPushButton::clicked, this, [this] { resetForm(); });
  connect(form_.add, &QPushButton::clicked, this, [this] { addServer(); });
  connect(form_.host, &QLineEdit::textChanged, this, [this] { renderFlag(); });
  connect(form_.host, &QLineEdit::returnPressed, this, [this] { addServer(); });
  connect(howTo, &QPushButton::clicked, this, [this] { parts_.desktop->openUrl(parts_.selfHostingGuide); });
  connect(speed_, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    tasks_.run(std::function<concurrency::Async<void>()>([model = model_] { return model->checkSpeeds(); }));
  });
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) { moveServer(start, row); });
  liveTimer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(liveRefresh));
  connect(&liveTimer_, &QTimer::timeout, this, [this] { refreshLive(); });

  if (model_) {
    model_->listen([post = tasks_.poster(), self = this](const ServersView& view) {
      post([self, copy = view] { self->renderView(copy); });
    });
  }
  renderView(ServersView{});
}

QWidget* RendezvousSettingsView::nameLine(QWidget* parent, bool forAdding) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* name = field("name, Singapore for example", "name", line);
  auto* region = field("country", "region", line, 70);
  auto* flag = new QLabel(line);
  flag->setObjectName("flag");
  QFont font = flag->font();
  font.setPointSizeF(font.pointSizeF() + 5);
  flag->setFont(font);
  row->addWidget(name, 1);
  row->addWidget(region);
  row->addWidget(flag);
  if (forAdding) {
    name_ = name;
    region_ = region;
    flag_ = flag;
    connect(region, &QLineEdit::textChanged, this, [this] { renderFlag(); });
  } else {
    // The rename form shares its fields with the add form.
    name->setText(name_->text());
    region->setText(region_->text());
    flag->setText(flag_->text());
    connect(name, &QLineEdit::textEdited, name_, [this](const QString& text) { name_->setText(text); });
    connect(region, &QLineEdit::textEdited, region_, [this](const QString& text) { region_->setText(text); });
    connect(name_, &QLineEdit::textChanged, name, [name](const QString& text) {
      if (name->text() != text) name->setText(text);
    });
    connect(region_, &QLineEdit::textChanged, region, [region, flag, this](const QString& text) {
      if (region->text() != text) region->setText(text);
      flag->setText(flag_->text());
    });
  }
  return line;
}

void RendezvousSettingsView::renderFlag() {
  flag_->setText(qstring(SettingsTexts::flagOrWhite(region_->text().toStdString())));
  const bool anyRole = std::any_of(form_.roles.begin(), form_.roles.end(), [](const auto& each) { return each.second->isChecked(); });
  form_.add->setEnabled(!trimmed(form_.host->text()).empty() && anyRole);
}

void RendezvousSettingsView::appeared() {
  if (!model_) return;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model = model_](concurrency::CancelToken) { return model->reload(); }));
  syncLiveTimer();
}

void RendezvousSettingsView::disappeared() {
  liveTimer_.stop();
  liveLoading_ = false;
}

void RendezvousSettingsView::syncLiveTimer() {
  // While the list, not the empty panel, is on screen.
  const bool wanted = isVisible() && !view_.endpoints.empty();
  if (wanted && !liveTimer_.isActive()) {
    refreshLive();
    liveTimer_.start();
  } else if (!wanted) {
    liveTimer_.stop();
  }
}

void RendezvousSettingsView::refreshLive() {
  if (!model_ || liveLoading_) return;
  liveLoading_ = true;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
                        [model = model_](concurrency::CancelToken) { return model->refreshLive(); }),
                    [this] { liveLoading_ = false; });
}

void RendezvousSettingsView::renderView(const ServersView& view) {
  const bool listChanged = !built_ || view.endpoints != view_.endpoints || view.live != view_.live ||
                           view.speeds != view_.speeds || view.updates != view_.updates;
  view_ = view;
  failure_->setVisible(view.failure.has_value());
  failure_->set(view.failure.value_or(""), "exclamationmark.triangle", ShellColor::orange());
  styleCaption(failure_->text(), ShellColor::orange());
  buttonRow_->setVisible(!isAdding_);
  guideLine_->setVisible(!isAdding_ && !parts_.selfHostingGuide.empty());
  addFormWidget_->setVisible(isAdding_);
  speed_->setEnabled(!view.isCheckingSpeed && !view.endpoints.empty());
  speed_->setText(view.isCheckingSpeed ? "Checking all servers\u2026" : "Check speed");
  orderNote_->setVisible(view.endpoints.size() >= 2);
  empty_->setVisible(view.endpoints.empty());
  list_->setVisible(!view.endpoints.empty());
  if (listChanged) rebuild();
  catalogue_->render(view);
  renderFlag();
  syncLiveTimer();
}

void RendezvousSettingsView::rebuild() {
  built_ = true;
  const QSignalBlocker blocker(list_->model());
  list_->clear();
  for (std::size_t index = 0; index < view_.endpoints.size(); ++index) {
    const auto position = static_cast<std::int64_t>(index);
    auto* item = new QListWidgetItem(list_);
    QWidget* row = editing_ == position ? renameForm(position, view_.endpoints[index]) : entryRow(position, view_.endpoints[index]);
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
}

QWidget* RendezvousSettingsView::entryRow(std::int64_t position, const domain::RendezvousEndpoint& endpoint) {
  auto* row = new QWidget(list_);
  row->setObjectName(QString("server:%1").arg(position));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 2, 4, 2);
  line->setSpacing(10);
  if (auto flag = endpoint.regionFlag()) {
    auto* badge = new QLabel(qstring(*flag), row);
    QFont font = badge->font();
    font.setPointSizeF(font.pointSizeF() + 5);
    badge->setFont(font);
    badge->setObjectName("badge");
    line->addWidget(badge, 0, Qt::AlignTop);
  } else {
    line->addWidget(symbolLabel(endpoint.keyFingerprint ? "lock.shield" : "server.rack", ShellColor::secondary(), row, 20), 0,
                    Qt::AlignTop);
  }
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 2);
  const bool named = endpoint.name && !endpoint.name->empty();
  auto* title = plainLabel(named ? *endpoint.name : endpoint.host, texts);
  title->setObjectName("title");
  column->addWidget(title);
  auto* summary = captionLabel(SettingsTexts::serverSummary(endpoint), texts);
  summary->setObjectName("summary");
  column->addWidget(summary);
  const auto health = agent::NodeHealthPhrasing::of(endpoint, view_.live);
  auto* presence = new SymbolLabel(texts);
  presence->setObjectName("presence");
  presence->set(agent::NodeHealthPhrasing::label(health),
                health == agent::NodeHealth::live ? "checkmark.circle" : "exclamationmark.circle",
                health == agent::NodeHealth::live ? ShellColor::green() : ShellColor::orange());
  styleCaption(presence->text(), health == agent::NodeHealth::live ? ShellColor::green() : ShellColor::orange());
  column->addWidget(presence);
  if (auto advice = agent::NodeHealthPhrasing::advice(health)) column->addWidget(captionLabel(*advice, texts));
  if (auto speed = SettingsTexts::speedLabel(endpoint, view_.speeds)) {
    auto* label = new SymbolLabel(texts);
    label->setObjectName("speed");
    label->set(speed->text, "speedometer", namedColor(speed->colour));
    styleCaption(label->text(), namedColor(speed->colour));
    column->addWidget(label);
  }
  const auto update = std::find_if(view_.updates.begin(), view_.updates.end(),
                                   [&endpoint](const agent::NodeUpdate& each) { return each.endpoint == endpoint; });
  if (update != view_.updates.end()) {
    auto* notice = new SymbolLabel(texts);
    notice->setObjectName("updateNotice");
    notice->set(update->status(), "arrow.down.circle", ShellColor::orange());
    styleCaption(notice->text(), ShellColor::orange());
    column->addWidget(notice);
    column->addWidget(captionLabel(update->advice(), texts));
    if (!parts_.selfHostingGuide.empty()) {
      auto* how = actionButton("How to update", texts);
      how->setFlat(true);
      column->addWidget(how, 0, Qt::AlignLeft);
      connect(how, &QPushButton::clicked, how, [this] { parts_.desktop->openUrl(parts_.selfHostingGuide); });
    }
  }
  if (revealed_.contains(position)) {
    auto* address = captionLabel(endpoint.host + ":" + std::to_string(endpoint.port), texts);
    address->setObjectName("address");
    styleMonospace(address);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(address);
  }
  line->addWidget(texts, 1);
  if (endpoint.name) {
    const bool shown = revealed_.contains(position);
    auto* reveal = symbolButton(shown ? "eye.slash" : "eye", shown ? "Hide the address" : "Show the address", row);
    line->addWidget(reveal);
    connect(reveal, &QToolButton::clicked, reveal, [this, position] { toggleReveal(position); });
  }
  auto* rename = symbolButton("pencil", "Name the node and give its country", row);
  line->addWidget(rename);
  auto* remove = symbolButton("minus.circle", "Remove the server from the list", row);
  line->addWidget(remove);
  connect(rename, &QToolButton::clicked, rename, [this, position] { beginEditing(position); });
  connect(remove, &QToolButton::clicked, remove, [this, position] { removeServer(position); });
  return row;
}

QWidget* RendezvousSettingsView::renameForm(std::int64_t position, const domain::RendezvousEndpoint& endpoint) {
  auto* form = new QWidget(list_);
  form->setObjectName(QString("renameForm:%1").arg(position));
  auto* column = columnLayout(form, 8, 4);
  column->addWidget(nameLine(form, false));
  auto* line = new QHBoxLayout();
  auto* address = captionLabel(endpoint.host + ":" + std::to_string(endpoint.port), form);
  styleMonospace(address);
  line->addWidget(address, 1);
  auto* cancel = actionButton("Cancel", form);
  line->addWidget(cancel);
  auto* save = new QPushButton("Save", form);
  save->setObjectName("saveName");
  save->setDefault(true);
  line->addWidget(save);
  column->addLayout(line);
  connect(cancel, &QPushButton::clicked, cancel, [this] { cancelEditing(); });
  connect(save, &QPushButton::clicked, save, [this, position] { saveName(position); });
  return form;
}

void RendezvousSettingsView::beginAdding() {
  isAdding_ = true;
  renderView(view_);
  form_.host->setFocus();
}

void RendezvousSettingsView::resetForm() {
  isAdding_ = false;
  form_.host->clear();
  form_.fingerprint->clear();
  name_->clear();
  region_->clear();
  form_.port->setText("7443");
  for (auto& [role, box] : form_.roles) box->setChecked(role == domain::RendezvousRole::signaling);
  renderView(view_);
}

void RendezvousSettingsView::addServer() {
  if (!model_ || !form_.add->isEnabled()) return;
  NewServerForm form;
  form.host = form_.host->text().toStdString();
  form.port = form_.port->text().toStdString();
  form.roles = {};
  for (const auto& [role, box] : form_.roles)
    if (box->isChecked()) form.roles.insert(role);
  form.fingerprint = form_.fingerprint->text().toStdString();
  form.name = trimmed(name_->text());
  form.region = uppercased(trimmed(region_->text()));
  tasks_.run<bool>([model = model_, form = std::move(form)] { return model->add(form); },
                   [this](bool closed) {
                     if (closed) resetForm();
                   });
}

void RendezvousSettingsView::beginEditing(std::int64_t position) {
  if (position < 0 || position >= static_cast<std::int64_t>(view_.endpoints.size())) return;
  const auto& endpoint = view_.endpoints[static_cast<std::size_t>(position)];
  name_->setText(qstring(endpoint.name.value_or("")));
  region_->setText(qstring(endpoint.region.value_or("")));
  editing_ = position;
  rebuild();
}

void RendezvousSettingsView::cancelEditing() {
  editing_.reset();
  name_->clear();
  region_->clear();
  rebuild();
}

void RendezvousSettingsView::saveName(std::int64_t position) {
  if (!model_ || position < 0 || position >= static_cast<std::int64_t>(view_.endpoints.size())) return;
  const auto entry = agent::RendezvousEntryAddress::of(view_.endpoints[static_cast<std::size_t>(position)]);
  tasks_.run<bool>(
      [model = model_, position, entry, name = trimmed(name_->text()), region = uppercased(trimmed(region_->text()))] {
        return model->rename(position, entry, name, region);
      },
      [this](bool closed) {
        if (closed) cancelEditing();
      });
}

void RendezvousSettingsView::toggleReveal(std::int64_t position) {
  if (!revealed_.erase(position)) revealed_.insert(position);
  rebuild();
}

void RendezvousSettingsView::removeServer(std::int64_t position) {
  if (!model_ || position < 0 || position >= static_cast<std::int64_t>(view_.endpoints.size())) return;
  // The entry as the row shows it: an edit that lands meanwhile cannot make this remove another one.
  const auto entry = agent::RendezvousEntryAddress::of(view_.endpoints[static_cast<std::size_t>(position)]);
  tasks_.run(std::function<concurrency::Async<void>()>([model = model_, position, entry] { return model->remove(position, entry); }));
}

void RendezvousSettingsView::moveServer(std::int64_t from, std::int64_t to) {
  if (!model_ || from < 0 || from >= static_cast<std::int64_t>(view_.endpoints.size())) return;
  const auto entry = agent::RendezvousEntryAddress::of(view_.endpoints[static_cast<std::size_t>(from)]);
  // The dropped rows lose their widgets: the list is drawn again once the drop is over, then as the model
  // reorders it.
  QTimer::singleShot(0, this, [this] { rebuild(); });
  tasks_.run(std::function<concurrency::Async<void>()>([model = model_, from, entry, to] { return model->move(from, entry, to); }));
}

}  // namespace qv::app
