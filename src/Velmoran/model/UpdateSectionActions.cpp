// The install decision and the roll back followed by a restart.
#include "Velmoran/model/UpdateSectionActions.h"

#include "Velmoran/model/AgentUpdateModel.h"

namespace qv::app::UpdateSectionActions {

using concurrency::Async;

Async<bool> installOrAsk(std::shared_ptr<AgentUpdateModel> updates) {
  const auto sessions = co_await updates->countSessions();
  if (sessions != 0) co_return true;
  // Sessions opened since the count make the install refuse itself, and the model keeps their number.
  co_await updates->install(false);
  co_return false;
}

Async<bool> rollBackThenRelaunch(std::shared_ptr<AgentUpdateModel> updates) {
  const auto before = co_await updates->status();
  co_await updates->rollBack();
  const auto after = co_await updates->status();
  // Only a roll back that went through forgets the previous version; a refused or failed one keeps it
  // (and shows its failure), and one dropped while another operation ran changes nothing.
  const bool rolledBack = before.canRollBack && !after.canRollBack && !before.isWorking;
  if (!rolledBack) co_return false;
  co_await updates->relaunch();
  co_return true;
}

}  // namespace qv::app::UpdateSectionActions
