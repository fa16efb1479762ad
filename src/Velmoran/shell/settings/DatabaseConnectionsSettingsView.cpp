// The database connections list and its editor sheet.
#include "Velmoran/shell/settings/DatabaseConnectionsSettingsView.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>

#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "core/Text.h"

namespace qv::app {

namespace {

using Engine = domain::DatabaseEngine;
using Encryption = domain::DatabaseEncryption;

std::string trimmedSpaces(std::string_view text) {
  // Spaces, tabs and the other space separators; a line break stays.
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  qsizetype first = 0;
  qsizetype last = trimmed.size();
  auto blank = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
  while (first < last && blank(trimmed[first])) ++first;
  while (last > first && blank(trimmed[last - 1])) --last;
  return trimmed.mid(first, last - first).toStdString();
}

}  // namespace

// --- Editor ---

std::int64_t DatabaseConnectionEditor::portNumber(std::string_view text) {
  const auto trimmed = trimmedSpaces(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

DatabaseConnectionEditor::DatabaseConnectionEditor(std::shared_ptr<DatabaseConnectionsModel> model,
                                                   DatabaseEditorDraft draft, SettingsParts parts, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      parts_(std::move(parts)),
      tasks_(this, parts_.executor),
      isNew_(draft.isNew),
      entry_(std::move(draft.entry)) {
  setObjectName("databaseEditor");
  setWindowTitle(isNew_ ? "New database connection" : "Database connection");
  setFixedWidth(460);
  auto* column = columnLayout(this, 12, 20);
  auto* title = headlineLabel(windowTitle(), this);
  column->addWidget(title);

  auto* form = new QFormLayout();
  auto line = [this, form](const char* label, const char* name, const std::string& text) {
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setText(qstring(text));
    form->addRow(label, field);
    connect(field, &QLineEdit::textChanged, this, [this] { refreshState(); });
    return field;
  };
  name_ = line("Name", "name", entry_.name);
  engine_ = new QComboBox(this);
  engine_->setObjectName("engine");
  engine_->addItem("PostgreSQL", static_cast<int>(Engine::postgresql));
  engine_->addItem("MySQL", static_cast<int>(Engine::mysql));
  engine_->setCurrentIndex(entry_.engine == Engine::mysql ? 1 : 0);
  form->addRow("Engine", engine_);
  host_ = line("Host", "host", entry_.host);
  port_ = line("Port", "port", std::to_string(entry_.port));
  database_ = line("Database", "database", entry_.database);
  user_ = line("User", "user", entry_.user);
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setText(qstring(draft.password.value_or("")));
  passwordTitle_ = new QLabel("Password", this);
  passwordTitle_->setObjectName("passwordLabel");
  form->addRow(passwordTitle_, password_);
  encryption_ = new QComboBox(this);
  encryption_->setObjectName("encryption");
  encryption_->addItem("None", static_cast<int>(Encryption::none));
  encryption_->addItem("TLS without verification", static_cast<int>(Encryption::required));
  encryption_->addItem("TLS with verification", static_cast<int>(Encryption::verified));
  encryption_->setCurrentIndex(static_cast<int>(entry_.encryption));
  form->addRow("Encryption", encryption_);
  certificateRow_ = new QWidget(this);
  auto* certificateLine = new QHBoxLayout(certificateRow_);
  certificateLine->setContentsMargins(0, 0, 0, 0);
  certificateText_ = new QLabel(certificateRow_);
  certificateText_->setObjectName("certificateText");
  certificateLine->addWidget(certificateText_);
  removeCertificate_ = actionButton("Remove", certificateRow_);
  certificateLine->addWidget(removeCertificate_);
  certificateLine->addStretch(1);
  auto* chooseCertificate = actionButton("Root certificate\u2026", certificateRow_);
  certificateLine->addWidget(chooseCertificate);
  form->addRow(certificateRow_);
  allowsChanges_ = new QCheckBox("Allow changes from devices", this);
  allowsChanges_->setObjectName("allowsChanges");
  allowsChanges_->setChecked(entry_.allowsChanges);
  form->addRow(allowsChanges_);
  column->addLayout(form);

  result_ = new QWidget(this);
  columnLayout(result_, 4);
  column->addWidget(result_);

  auto* buttons = new QHBoxLayout();
  test_ = actionButton("Test", this);
  buttons->addWidget(test_);
  probing_ = new QProgressBar(this);
  probing_->setRange(0, 0);
  probing_->setFixedWidth(40);
  probing_->setMaximumHeight(12);
  probing_->setTextVisible(false);
  buttons->addWidget(probing_);
  buttons->addStretch(1);
  auto* cancel = actionButton("Cancel", this);
  buttons->addWidget(cancel);
  save_ = new QPushButton("Save", this);
  save_->setDefault(true);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(engine_, &QComboBox::activated, this, [this](int index) {
    const auto before = entry_.engine;
    entry_.engine = static_cast<Engine>(engine_->itemData(index).toInt());
    if (port_->text() == QString::number(domain::defaultPort(before))) port_->setText(QString::number(domain::defaultPort(entry_.engine)));
    showProbe();
  });
  connect(host_, &QLineEdit::textEdited, this, [this](const QString& host) {
    if (!isNew_) return;
    const auto chosen = domain::DatabaseHost::isLoopbackHost(host.toStdString()) ? Encryption::none : Encryption::verified;
    encryption_->setCurrentIndex(static_cast<int>(chosen));
  });
  connect(encryption_, &QComboBox::currentIndexChanged, this, [this](int index) {
    entry_.encryption = static_cast<Encryption>(encryption_->itemData(index).toInt());
    refreshState();
  });
  connect(allowsChanges_, &QCheckBox::toggled, this, [this](bool on) { entry_.allowsChanges = on; });
  connect(removeCertificate_, &QPushButton::clicked, this, [this] {
    entry_.rootCertificatePEM.reset();
    refreshState();
  });
  connect(chooseCertificate, &QPushButton::clicked, this, [this] { chooseRootCertificate(); });
  connect(test_, &QPushButton::clicked, this, [this] { test(); });
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

  if (!isNew_) {
    tasks_.run<bool>([model = model_, id = entry_.id] { return model->hasStoredPassword(id); },
                     [this](bool stored) {
                       hasStoredPassword_ = stored;
                       refreshState();
                     });
  }
  refreshState();
}

QLineEdit* DatabaseConnectionEditor::field(const char* name) const { return findChild<QLineEdit*>(name); }

databases::DatabaseConnectionEntry DatabaseConnectionEditor::normalizedEntry() const {
  auto entry = entry_;
  entry.name = trimmedSpaces(name_->text().toStdString());
  entry.host = trimmedSpaces(host_->text().toStdString());
  entry.port = portNumber(port_->text().toStdString());
  entry.database = database_->text().toStdString();
  entry.user = user_->text().toStdString();
  return entry;
}

std::optional<std::string> DatabaseConnectionEditor::passwordToSend() const {
  if (password_->text().isEmpty() && !isNew_) return std::nullopt;
  return password_->text().toStdString();
}

QString DatabaseConnectionEditor::passwordLabel() const {
  return !isNew_ && hasStoredPassword_ ? "Password (saved; leave empty to keep)" : "Password";
}

void DatabaseConnectionEditor::refreshState() {
  passwordTitle_->setText(passwordLabel());
  certificateRow_->setVisible(entry_.encryption == Encryption::verified);
  certificateText_->setText(entry_.rootCertificatePEM ? "System roots and a custom root certificate"
                                                      : "System trusted roots");
  removeCertificate_->setVisible(entry_.rootCertificatePEM.has_value());
  const bool complete = normalizedEntry().isComplete();
  test_->setEnabled(complete && !isProbing_);
  save_->setEnabled(complete);
  probing_->setVisible(isProbing_);
}

void DatabaseConnectionEditor::showProbe() {
  auto* column = static_cast<QVBoxLayout*>(result_->layout());
  clearLayout(column);
  if (!probe_) return;
  if (const auto* failed = std::get_if<DatabaseProbeOutcomeCase::failed>(&*probe_)) {
    auto* line = new SymbolLabel(result_);
    line->setObjectName("probeResult");
    line->set(failed->text, "xmark.circle", ShellColor::red());
    styleCaption(line->text(), ShellColor::red());
    column->addWidget(line);
    return;
  }
  const auto& probe = std::get<DatabaseProbeOutcomeCase::succeeded>(*probe_).probe;
  auto* line = new SymbolLabel(result_);
  line->setObjectName("probeResult");
  line->set("Connected: " + SettingsTexts::engineName(entry_.engine) + " " + probe.serverVersion.value_or("?"),
            "checkmark.circle", ShellColor::green());
  column->addWidget(line);
  if (probe.isSuperuser) {
    auto* warning = new SymbolLabel(result_);
    warning->setObjectName("superuserWarning");
    warning->set("This role is a superuser. Reading from devices stays read-only, but a superuser can read server "
                 "files; for a remote database use a role that can only read.",
                 "exclamationmark.triangle", ShellColor::orange());
    styleCaption(warning->text(), ShellColor::orange());
    column->addWidget(warning);
  }
}

void DatabaseConnectionEditor::test() {
  if (isProbing_ || !normalizedEntry().isComplete()) return;
  isProbing_ = true;
  refreshState();
  tasks_.run<DatabaseProbeOutcome>(
      [model = model_, entry = normalizedEntry(), password = passwordToSend()] { return model->probe(entry, password); },
      [this](DatabaseProbeOutcome outcome) {
        probe_ = std::move(outcome);
        isProbing_ = false;
        showProbe();
        refreshState();
      });
}

void DatabaseConnectionEditor::save() {
  if (!normalizedEntry().isComplete()) return;
  tasks_.run<bool>(
      [model = model_, entry = normalizedEntry(), password = passwordToSend()] { return model->save(entry, password); },
      [this](bool saved) {
        if (saved) accept();
      });
}

void DatabaseConnectionEditor::chooseRootCertificate() {
  auto file = parts_.desktop->chooseFile(this, "Choose", "A root certificate in PEM format",
                                         "Certificates (*.pem *.crt *.cer);;All files (*)");
  if (!file) return;
  QFile in(QString::fromStdString(file->string()));
  if (!in.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = in.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return;
  const std::string pem(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (!databases::DatabaseConnectionEntry::containsCertificates(pem)) return;
  (void)text;
  entry_.rootCertificatePEM = pem;
  refreshState();
}

// --- List ---

DatabaseEditorDraft DatabaseConnectionsSettingsView::newDraft() {
  DatabaseEditorDraft draft;
  draft.entry.id = domain::DatabaseConnectionID{qv::Uuid::random()};
  draft.entry.engine = Engine::postgresql;
  draft.entry.host = "127.0.0.1";
  draft.entry.port = 5432;
  draft.entry.user = databases::DatabaseSuggestions::loginName();
  draft.entry.encryption = Encryption::none;
  draft.isNew = true;
  return draft;
}

DatabaseConnectionsSettingsView::DatabaseConnectionsSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent), model_(parts_.databases) {
  setObjectName("databasesPart");
  auto* outer = columnLayout(this, 0);
  banner_ = new SymbolLabel(this);
  banner_->setObjectName("databaseFailure");
  banner_->setContentsMargins(12, 6, 12, 6);
  outer->addWidget(banner_);
  auto* scroll = scrollArea(this);
  auto* column = scrolledColumn(scroll, 8, 12);
  auto* content = column->parentWidget();
  emptyLine_ = captionLabel("No database connections. A connection lets devices browse a PostgreSQL or MySQL server "
                            "with the password kept on this computer.",
                            content);
  emptyLine_->setObjectName("noConnections");
  column->addWidget(emptyLine_);
  header_ = new QWidget(content);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->addWidget(headlineLabel("Connections", header_));
  headerRow->addStretch(1);
  auto* allow = new QLabel("Allow changes", header_);
  allow->setFixedWidth(100);
  allow->setAlignment(Qt::AlignCenter);
  styleCaption(allow, ShellColor::secondary());
  headerRow->addWidget(allow);
  headerRow->addSpacing(40);
  column->addWidget(header_);
  rows_ = nestedColumn(column, 6);
  foundTitle_ = headlineLabel("Found on this computer", content);
  column->addWidget(foundTitle_);
  found_ = nestedColumn(column, 6);
  column->addStretch(1);
  outer->addWidget(scroll, 1);
  outer->addWidget(horizontalRule(this));
  const auto bar = footBar(outer);
  auto* add = bar.button("Add a connection\u2026");
  bar.row->addStretch(1);
  auto* refresh = bar.button("Refresh");

  connect(add, &QPushButton::clicked, this, [this] { openEditor(newDraft()); });
  connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
  renderView(DatabaseConnectionsView{});
  if (model_) {
    // The model tells of every change, whoever made it; the section draws it while it exists.
    model_->listen([post = tasks_.poster(), self = this](const DatabaseConnectionsView& view) {
      post([self, copy = view] { self->renderView(copy); });
    });
    tasks_.run<DatabaseConnectionsView>([model = model_] { return model->view(); },
                                        [this](DatabaseConnectionsView view) { renderView(view); });
  }
}

void DatabaseConnectionsSettingsView::appeared() {
  if (!model_) return;
  tasks_.whileShown<DatabaseConnectionsView>(
      [model = model_](concurrency::CancelToken) -> concurrency::Async<DatabaseConnectionsView> {
        co_await model->reload();
        co_return co_await model->view();
      },
      [this](DatabaseConnectionsView view) { renderView(view); });
}

void DatabaseConnectionsSettingsView::reload() {
  if (!model_) return;
  tasks_.run<DatabaseConnectionsView>(
      [model = model_]() -> concurrency::Async<DatabaseConnectionsView> {
        co_await model->reload();
        co_return co_await model->view();
      },
      [this](DatabaseConnectionsView view) { renderView(view); });
}

void DatabaseConnectionsSettingsView::renderView(const DatabaseConnectionsView& view) {
  banner_->setVisible(view.failure.has_value());
  banner_->set(view.failure.value_or(""), "exclamationmark.triangle", ShellColor::secondary());
  if (shown_ && shown_->entries == view.entries && shown_->suggestions == view.suggestions) {
    shown_ = view;
    return;
  }
  shown_ = view;
  emptyLine_->setVisible(view.entries.empty());
  header_->setVisible(!view.entries.empty());
  clearLayout(rows_);
  for (const auto& entry : view.entries) rows_->addWidget(connectionRow(entry));
  foundTitle_->setVisible(!view.suggestions.empty());
  clearLayout(found_);
  for (const auto& found : view.suggestions) found_->addWidget(foundRow(found));
}

QWidget* DatabaseConnectionsSettingsView::connectionRow(const databases::DatabaseConnectionEntry& entry) {
  auto* row = new QWidget(this);
  row->setObjectName(QString("connection:") + qstring(entry.name));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(symbolLabel(entry.encryption == Encryption::none ? "cylinder" : "lock.fill", ShellColor::secondary(), row));
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 1);
  column->addWidget(plainLabel(entry.name, texts));
  auto* detail = new ElidedLabel(texts);
  detail->setObjectName("detail");
  detail->setFullText(qstring(SettingsTexts::connectionDetailLine(entry)));
  styleCaption(detail, ShellColor::secondary());
  column->addWidget(detail);
  if (SettingsTexts::travelsInTheOpen(entry)) {
    auto* warning = captionLabel("Not encrypted: the data travels in the open.", texts, ShellColor::orange());
    warning->setObjectName("notEncrypted");
    column->addWidget(warning);
  }
  line->addWidget(texts, 1);
  auto* allow = new QCheckBox(row);
  allow->setObjectName("Allow changes");
  allow->setAccessibleName("Allow changes");
  allow->setToolTip("Let devices run INSERT, UPDATE and DELETE on this database, if changes are turned on in Security");
  allow->setChecked(entry.allowsChanges);
  auto* cell = new QWidget(row);
  cell->setFixedWidth(100);
  auto* cellLayout = new QHBoxLayout(cell);
  cellLayout->setContentsMargins(0, 0, 0, 0);
  cellLayout->addWidget(allow, 0, Qt::AlignCenter);
  line->addWidget(cell);
  auto* edit = symbolButton("pencil", "Edit the connection", row);
  line->addWidget(edit);
  auto* remove = symbolButton("minus.circle", "Remove the connection", row);
  line->addWidget(remove);

  const auto id = entry.id;
  // The switch shows the stored value: a change shows once the model has saved and listed it again.
  connect(allow, &QCheckBox::clicked, allow, [this, allow, id](bool on) {
    allow->setChecked(!on);
    tasks_.run<DatabaseConnectionsView>(
        [model = model_, id, on]() -> concurrency::Async<DatabaseConnectionsView> {
          co_await model->setAllowsChanges(on, id);
          co_return co_await model->view();
        },
        [this](DatabaseConnectionsView view) {
          shown_.reset();
          renderView(view);
        });
  });
  connect(edit, &QToolButton::clicked, edit, [this, entry] { openEditor({entry, std::nullopt, false}); });
  connect(remove, &QToolButton::clicked, remove, [this, entry] {
    SettingsConfirmation question;
    question.title = "Remove \u201C" + entry.name + "\u201D?";
    question.message = "Devices lose access to this database. The database itself is not touched.";
    question.destructiveButton = "Remove the connection and its password";
    if (!parts_.desktop->confirm(this, question)) return;
    tasks_.run<DatabaseConnectionsView>(
        [model = model_, id = entry.id]() -> concurrency::Async<DatabaseConnectionsView> {
          co_await model->remove(id);
          co_return co_await model->view();
        },
        [this](DatabaseConnectionsView view) { renderView(view); });
  });
  return row;
}

QWidget* DatabaseConnectionsSettingsView::foundRow(const FoundDatabaseConnection& found) {
  auto* row = new QWidget(this);
  row->setObjectName(QString("found:") + qstring(found.id));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(symbolLabel("sparkle.magnifyingglass", ShellColor::secondary(), row));
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 1);
  column->addWidget(plainLabel(found.draft.address(), texts));
  auto* origin = new ElidedLabel(texts);
  origin->setFullText(qstring(SettingsTexts::suggestionOriginLine(found.origin)));
  styleCaption(origin, ShellColor::secondary());
  column->addWidget(origin);
  line->addWidget(texts, 1);
  auto* add = actionButton("Add\u2026", row);
  line->addWidget(add);
  connect(add, &QPushButton::clicked, add, [this, found] {
    tasks_.run<std::optional<std::string>>([model = model_, id = found.id] { return model->foundPassword(id); },
                                           [this, draft = found.draft](std::optional<std::string> password) {
                                             openEditor({draft, std::move(password), true});
                                           });
  });
  return row;
}

void DatabaseConnectionsSettingsView::openEditor(DatabaseEditorDraft draft) {
  if (!model_) return;
  if (editor_) editor_->deleteLater();
  editor_ = new DatabaseConnectionEditor(model_, std::move(draft), parts_, this);
  editor_->setAttribute(Qt::WA_DeleteOnClose);
  connect(editor_, &QDialog::accepted, this, [this] { reload(); });
  editor_->open();
}

}  // namespace qv::app
