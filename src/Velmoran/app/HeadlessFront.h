// The agent without a display: the model's status changes and recent events on standard output, and
// the owner's commands as lines on standard input (pairing with the invitation as text and as a QR
// code and the symbols to confirm, the device list, revocation, start at login, quitting, and the answers
// to the questions about managed processes and AI tool profiles).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "Velmoran/app/OwnerQuestions.h"
#include "Velmoran/model/AgentFrontEnd.h"

namespace qv::processes {
struct ManagedDefinitionReview;
}

namespace qv::app {

class HeadlessFront final : public std::enable_shared_from_this<HeadlessFront> {
 public:
  // `quit` stops the agent and ends the process; the front end only asks for it.
  HeadlessFront(std::shared_ptr<AgentFrontEnd> model, std::ostream& out, std::function<void()> quit);

  // Prints what changes from now on; `pairWhenReady` asks for an invitation once the agent is ready.
  void start(bool pairWhenReady);
  // The usage lines printed at start.
  static std::string usage();
  // One line the owner typed; "yes" or "no" answer the symbols while they wait for an answer.
  void command(const std::string& line);

  // The questions about managed processes, put to the owner one at a time in the order they come and
  // answered by a line: "allow" or "deny" for a definition, "take", "leave" or "terminate" for a process
  // the previous run left.
  concurrency::Async<bool> confirmDefinition(const processes::ManagedDefinitionReview& review);
  concurrency::Async<OrphanChoice> askAboutOrphan(const processes::OrphanedProcess& orphan);
  // Whether a profile may be installed, answered "install" or "deny" — only when standard input is a
  // terminal, where the owner sits; otherwise it is refused at once, and the output says why.
  concurrency::Async<bool> confirmProfile(std::string name, std::string commandLine);
  // Whether standard input is a terminal; true unless told otherwise.
  void setInputIsTerminal(bool isTerminal);
  // All served by this front end; once it is gone, the safe answers.
  OwnerQuestions ownerQuestions();
  // Standard input has ended: no one answers any more, so the open question and all later ones get the
  // safe answer (a definition refused, a process left be).
  void inputEnded();
  // Commands of other parts (the self-update's): a handler takes a line it knows and answers through
  // the printer it is given, which writes whole lines; it gives false for any other line.
  using Printer = std::function<void(const std::string&)>;
  using CommandHandler = std::function<bool(const std::string& line, const Printer& print)>;
  void addCommands(CommandHandler handler);

 private:
  struct ProfileAnswer {
    concurrency::Waiter<bool> waiter;
  };
  using Answer = std::variant<concurrency::Waiter<bool>, concurrency::Waiter<OrphanChoice>, ProfileAnswer>;
  struct Question {
    std::string text;
    Answer answer;
  };
  void ask(std::string text, Answer answer);
  // Resumes the open question when `line` answers it; true when it did.
  bool answer(const std::string& line);

  void show(const std::shared_ptr<const AgentSnapshot>& snapshot);
  void print(const std::string& text);
  // Offers the line to the added handlers in turn.
  bool handled(const std::string& line);

  std::shared_ptr<AgentFrontEnd> model_;
  std::ostream& out_;
  std::function<void()> quit_;
  SnapshotSubscription subscription_;
  std::mutex mutex_;
  // Under mutex_: what was printed last, so only changes are printed.
  std::shared_ptr<const AgentSnapshot> shown_;
  bool pairWhenReady_ = false;
  bool asksConfirmation_ = false;
  // Under mutex_: the open question in front, the ones after it waiting their turn.
  std::deque<Question> questions_;
  bool inputEnded_ = false;
  bool inputIsTerminal_ = true;
  std::vector<CommandHandler> handlers_;
};

// The lines of `now` that are newer than those of `before` (both newest first), newest first.
std::vector<std::string> newRecentEvents(const std::vector<std::string>& before, const std::vector<std::string>& now);

}  // namespace qv::app
