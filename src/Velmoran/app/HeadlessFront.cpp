// Console output and commands of the headless agent.
#include "Velmoran/app/HeadlessFront.h"

#include <fmt/format.h>

#include <asio/this_coro.hpp>

#include "AIService/UserProfiles.h"
#include "Velmoran/app/OwnerQuestionTexts.h"
#include "Velmoran/app/SettingsCommands.h"
#include "Velmoran/app/TerminalQr.h"
#include "processes/ManagedDefinitionReview.h"
#include "processes/OrphanRecovery.h"

namespace qv::app {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string questionText(const OwnerAlertText& alert, std::string_view answers) {
  return alert.title + "\n" + alert.informative + "\n" + std::string(answers) + "\n";
}

// What a line answers, when it answers a question of that kind.
std::optional<bool> definitionAnswer(const std::string& line) {
  if (line == "allow") return true;
  if (line == "deny") return false;
  return std::nullopt;
}
std::optional<bool> profileAnswer(const std::string& line) {
  if (line == "install") return true;
  if (line == "deny") return false;
  return std::nullopt;
}
std::optional<OrphanChoice> orphanAnswer(const std::string& line) {
  if (line == "take") return OrphanChoice::takeOver;
  if (line == "leave") return OrphanChoice::leave;
  if (line == "terminate") return OrphanChoice::terminate;
  return std::nullopt;
}

// The safe answer, for a question no one will answer.
template <class Answer>
void answerSafely(Answer& answer) {
  if (auto* definition = std::get_if<concurrency::Waiter<bool>>(&answer)) definition->resume(false);
  if (auto* orphan = std::get_if<concurrency::Waiter<OrphanChoice>>(&answer)) orphan->resume(OrphanChoice::leave);
  if (auto* profile = std::get_if<2>(&answer)) profile->waiter.resume(false);
}

class HeadlessDefinitions final : public processes::ManagedDefinitionConfirming {
 public:
  explicit HeadlessDefinitions(std::weak_ptr<HeadlessFront> front) : front_(std::move(front)) {}
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview review) override {
    auto front = front_.lock();
    if (!front) co_return false;
    co_return co_await front->confirmDefinition(review);
  }

 private:
  std::weak_ptr<HeadlessFront> front_;
};

class HeadlessProfiles final : public ai::ProfileInstallConfirming {
 public:
  explicit HeadlessProfiles(std::weak_ptr<HeadlessFront> front) : front_(std::move(front)) {}
  concurrency::Async<bool> confirmInstall(std::string name, std::string commandLine) override {
    auto front = front_.lock();
    if (!front) co_return false;
    co_return co_await front->confirmProfile(std::move(name), std::move(commandLine));
  }

 private:
  std::weak_ptr<HeadlessFront> front_;
};

}  // namespace

std::vector<std::string> newRecentEvents(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  // The new lines are the ones in front of where the earlier list continues.
  for (std::size_t offset = 0; offset < now.size(); ++offset) {
    const std::size_t overlap = std::min(before.size(), now.size() - offset);
    if (overlap > 0 && std::equal(now.begin() + static_cast<std::ptrdiff_t>(offset),
                   now.begin() + static_cast<std::ptrdiff_t>(offset + overlap), before.begin())) {
      return std::vector<std::string>(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(offset));
    }
  }
  return now;
}

HeadlessFront::HeadlessFront(std::shared_ptr<AgentFrontEnd> model, std::ostream& out, std::function<void()> quit)
    : model_(std::move(model)), out_(out), quit_(std::move(quit)) {}

std::string HeadlessFront::usage() {
  return "Quorvantel Agent, without a display. Type a command and press Enter:\n"
         "  pair               show a pairing invitation (text and QR code) and confirm the symbols\n"
         "  devices            list the paired devices\n"
         "  revoke <device>    revoke a paired device; its live sessions are closed\n"
         "  autostart on|off   start the agent at login, or not\n"
         "  update             check for an update now and show where the update stands\n"
         "  update install     install the downloaded update (--force: even while sessions would end)\n"
         "  update restart     restart into the installed version; terminal sessions stay\n"
         "  update rollback    go back to the version the last install replaced\n"
         "  notices            list the publisher's notices shown now\n"
         "  dismiss <id>       dismiss a notice for good\n"
         "  databases          list the saved database connections\n"
         "  databases add <URL>      save a connection from a postgres:// or mysql:// URL\n"
         "  databases remove <n>     remove the n-th saved connection\n"
         "  databases test <n>       sign in to the n-th saved connection and show its server\n"
         "  nodes              list the rendezvous nodes devices reach this computer through, how each answers,\n"
         "                     their troubles and the updates they need\n"
         "  nodes speed        measure how fast each node answers\n"
         "  node add <host:port> [fingerprint] [name]   add a node (its key fingerprint in base64)\n"
         "  node remove <n>    remove the n-th node\n"
         "  node move <from> <to>    put the node at position <from> at position <to>\n"
         "  ai tools           list the AI tools found here, the tools added by hand and the installed profiles\n"
         "  ai profile install <file>   install an AI tool profile after confirming what it can run\n"
         "  ai profile remove <tool>    remove the installed profile of a tool\n"
         "  ai tool add <id> [<name> [<executable>]]   add an AI tool by hand (a quoted name may hold spaces)\n"
         "  ai archive clear   forget the transcripts of finished AI sessions\n" +
         SettingsCommands::usage() +
         "  quit               stop the agent (as SIGTERM and Ctrl-C do)\n"
         "A question about a managed process is answered with allow or deny, or with take, leave or terminate;\n"
         "one about an AI tool profile with install or deny.\n";
}

void HeadlessFront::start(bool pairWhenReady) {
  {
    std::lock_guard lock(mutex_);
    pairWhenReady_ = pairWhenReady;
  }
  std::weak_ptr<HeadlessFront> weak = weak_from_this();
  subscription_ = model_->subscribe([weak](std::shared_ptr<const AgentSnapshot> snapshot) {
    if (auto self = weak.lock()) self->show(snapshot);
  });
}

concurrency::Async<bool> HeadlessFront::confirmDefinition(const processes::ManagedDefinitionReview& review) {
  auto text = questionText(definitionAlertText(review), "Type allow or deny.");
  auto executor = co_await asio::this_coro::executor;
  auto asking = [self = shared_from_this(), text = std::move(text)](concurrency::Waiter<bool> waiter) mutable {
    self->ask(std::move(text), std::move(waiter));
  };
  co_return co_await concurrency::suspend<bool>(executor, std::move(asking));
}

concurrency::Async<OrphanChoice> HeadlessFront::askAboutOrphan(const processes::OrphanedProcess& orphan) {
  auto text = questionText(orphanAlertText(orphan.name, orphan.pid), "Type take, leave or terminate.");
  auto executor = co_await asio::this_coro::executor;
  auto asking = [self = shared_from_this(), text = std::move(text)](concurrency::Waiter<OrphanChoice> waiter) mutable {
    self->ask(std::move(text), std::move(waiter));
  };
  co_return co_await concurrency::suspend<OrphanChoice>(executor, std::move(asking));
}

concurrency::Async<bool> HeadlessFront::confirmProfile(std::string name, std::string commandLine) {
  const auto alert = profileAlertText(name, commandLine);
  bool answersHere = false;
  {
    std::lock_guard lock(mutex_);
    answersHere = inputIsTerminal_;
  }
  if (!answersHere) {
    print(alert.title + "\nNot installed: standard input is not a terminal, so no one can confirm it here.\n");
    co_return false;
  }
  auto text = questionText(alert, "Type install or deny.");
  auto executor = co_await asio::this_coro::executor;
  auto asking = [self = shared_from_this(), text = std::move(text)](concurrency::Waiter<bool> waiter) mutable {
    self->ask(std::move(text), ProfileAnswer{std::move(waiter)});
  };
  co_return co_await concurrency::suspend<bool>(executor, std::move(asking));
}

void HeadlessFront::setInputIsTerminal(bool isTerminal) {
  std::lock_guard lock(mutex_);
  inputIsTerminal_ = isTerminal;
}

OwnerQuestions HeadlessFront::ownerQuestions() {
  std::weak_ptr<HeadlessFront> weak = weak_from_this();
  OwnerQuestions questions;
  questions.profiles = std::make_shared<HeadlessProfiles>(weak);
  questions.definitions = std::make_shared<HeadlessDefinitions>(weak);
  questions.orphans = [weak](processes::OrphanedProcess orphan) -> concurrency::Async<OrphanChoice> {
    auto front = weak.lock();
    if (!front) co_return OrphanChoice::leave;
    co_return co_await front->askAboutOrphan(orphan);
  };
  return questions;
}

void HeadlessFront::ask(std::string text, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (inputEnded_) {
      answerSafely(answer);
      return;
    }
    questions_.push_back(Question{text, std::move(answer)});
    if (questions_.size() > 1) return;
  }
  print(text);
}

bool HeadlessFront::answer(const std::string& line) {
  std::optional<std::string> next;
  {
    std::lock_guard lock(mutex_);
    if (questions_.empty()) return false;
    auto& open = questions_.front().answer;
    auto allowed = definitionAnswer(line);
    auto choice = orphanAnswer(line);
    auto install = profileAnswer(line);
    if (!allowed && !choice && !install) return false;
    auto* definition = std::get_if<concurrency::Waiter<bool>>(&open);
    auto* orphan = std::get_if<concurrency::Waiter<OrphanChoice>>(&open);
    auto* profile = std::get_if<ProfileAnswer>(&open);
    if (definition && allowed) {
      definition->resume(*allowed);
    } else if (orphan && choice) {
      orphan->resume(*choice);
    } else if (profile && install) {
      profile->waiter.resume(*install);
    } else {
      // The answer to the other kind of question: this one is asked again.
      next = questions_.front().text;
    }
    if (!next) {
      questions_.pop_front();
      if (!questions_.empty()) next = questions_.front().text;
    }
  }
  if (next) print(*next);
  return true;
}

void HeadlessFront::inputEnded() {
  std::deque<Question> unanswered;
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    unanswered.swap(questions_);
  }
  for (auto& question : unanswered) answerSafely(question.answer);
}

void HeadlessFront::print(const std::string& text) {
  out_ << text << std::flush;
}

void HeadlessFront::show(const std::shared_ptr<const AgentSnapshot>& snapshot) {
  std::string text;
  bool pairNow = false;
  {
    std::lock_guard lock(mutex_);
    const AgentSnapshot empty;
    const AgentSnapshot& before = shown_ ? *shown_ : empty;
    const AgentSnapshot& now = *snapshot;
    if (now.deviceID != before.deviceID) text += "agent device id: " + now.deviceID + "\n";
    if (!shown_ || now.status != before.status) text += "status: " + now.statusTitle() + "\n";
    auto fresh = newRecentEvents(before.recentEvents, now.recentEvents);
    for (auto line = fresh.rbegin(); line != fresh.rend(); ++line) text += *line + "\n";
    if (now.connectedClients != before.connectedClients || now.activeSessions != before.activeSessions) {
      text += fmt::format("connected devices: {}, sessions: {}\n", now.connectedClients, now.activeSessions);
    }
    if (now.startAtLogin != before.startAtLogin) text += "start at login: " + now.startAtLogin.summary + "\n";

    const auto& pairing = now.pairing;
    if (pairing.invitationCode && pairing.invitationCode != before.pairing.invitationCode) {
      text += "Scan this code with the device, or give it the invitation below:\n";
      if (auto matrix = qrMatrix(*pairing.invitationCode)) text += terminalDrawing(*matrix);
      text += "invitation: " + *pairing.invitationCode + "\n";
    }
    const bool awaiting = pairing.step == PairingStep::awaitingConfirmation && pairing.fingerprint;
    if (awaiting && !pairing.agentConfirmed && !asksConfirmation_) {
      asksConfirmation_ = true;
      text += "symbols: " + pairing.fingerprint->displayText() + " (" + pairing.fingerprint->spokenText() + ")\n";
      text += "confirm: does \"" + pairing.clientName +
              "\" show these seven symbols in this order? Type yes or no.\n";
    }
    if (!awaiting) asksConfirmation_ = false;

    if (pairWhenReady_ && readyStatus(now.status)) {
      pairWhenReady_ = false;
      pairNow = true;
    }
    shown_ = snapshot;
  }
  if (!text.empty()) print(text);
  if (pairNow) model_->createInvitation();
}

void HeadlessFront::addCommands(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

bool HeadlessFront::handled(const std::string& line) {
  std::vector<CommandHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  std::weak_ptr<HeadlessFront> weak = weak_from_this();
  const Printer printer = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->print(text);
  };
  return std::any_of(handlers.begin(), handlers.end(),
                     [&](const CommandHandler& handler) { return handler(line, printer); });
}

void HeadlessFront::command(const std::string& typed) {
  const std::string line = trimmed(typed);
  if (answer(line)) return;
  std::shared_ptr<const AgentSnapshot> snapshot = model_->snapshot();
  bool answering = false;
  {
    std::lock_guard lock(mutex_);
    answering = asksConfirmation_ && (line == "yes" || line == "no");
    if (answering) asksConfirmation_ = false;
  }
  if (answering) {
    if (line == "yes") {
      model_->confirmPairing();
    } else {
      model_->rejectPairing();
    }
    return;
  }
  if (line.empty()) return;
  if (line == "pair") {
    if (!readyStatus(snapshot->status)) {
      print("the agent is not ready yet: " + snapshot->statusTitle() + "\n");
      return;
    }
    model_->createInvitation();
  } else if (line == "devices") {
    std::string text = fmt::format("paired devices: {}\n", snapshot->pairedDevices.size());
    for (const auto& device : snapshot->pairedDevices) {
      text += "  " + device.id.rawValue + "  " + device.name() + (device.isRevoked ? "  (revoked)" : "") + "\n";
    }
    print(text);
  } else if (line.starts_with("revoke")) {
    const std::string device = trimmed(line.substr(6));
    const bool known = std::any_of(snapshot->pairedDevices.begin(), snapshot->pairedDevices.end(),
                                   [&device](const auto& paired) { return paired.id.rawValue == device && !paired.isRevoked; });
    if (!known) {
      print("no paired device \"" + device + "\" (see devices)\n");
      return;
    }
    model_->revokeDevice(domain::DeviceID(device));
  } else if (line == "autostart on" || line == "autostart off") {
    model_->setStartAtLogin(line == "autostart on");
  } else if (line == "quit") {
    quit_();
  } else if (line == "help") {
    print(usage());
  } else if (!handled(line)) {
    print("unknown command: " + line + " (type help)\n");
  }
}

}  // namespace qv::app
