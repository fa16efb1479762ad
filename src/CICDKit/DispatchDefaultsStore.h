// What a pipeline was last dispatched with, and named dispatch presets, per account and pipeline. Values
// that look like secrets are never kept: only the names of withheld preset values are.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CICDKit/ListStorage.h"
#include "CICDKit/PipelineProvider.h"
#include "Concurrency/Async.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/CIPipeline.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

using TextMap = std::map<std::string, std::string>;

struct RememberedDispatch {
  domain::CIAccountID accountID;
  domain::CIPipelineID pipelineID;
  TextMap parameters;
  TextMap extraParameters;

  bool isEmpty() const { return parameters.empty() && extraParameters.empty(); }
  // "<ACCOUNT UUID>:<pipeline id>".
  std::string key() const;

  friend bool operator==(const RememberedDispatch&, const RememberedDispatch&) = default;
};
QV_RECORD(RememberedDispatch, accountID, pipelineID, parameters, extraParameters)

namespace DispatchPresetTargetCase {
QV_UNIT_CASE(pipeline)
struct job {
  static constexpr std::string_view caseName = "job";
  std::string name;
  friend bool operator==(const job&, const job&) = default;
};
QV_RECORD(job, name)
}  // namespace DispatchPresetTargetCase
using DispatchPresetTarget = std::variant<DispatchPresetTargetCase::pipeline, DispatchPresetTargetCase::job>;

struct DispatchPresetVariable {
  std::string name;
  std::string value;
  friend bool operator==(const DispatchPresetVariable&, const DispatchPresetVariable&) = default;
};
QV_RECORD(DispatchPresetVariable, name, value)

struct DispatchPresetContent {
  std::optional<std::string> ref;
  TextMap parameters;
  std::vector<DispatchPresetVariable> variables;
  // Names of the variables and parameters whose values were not kept.
  std::vector<std::string> withheldSecrets;

  // Moves every secret-looking value out: withheld variable names in order, then parameter names sorted.
  static DispatchPresetContent make(std::optional<std::string> ref, const TextMap& parameters,
                                    const std::vector<DispatchPresetVariable>& variables);
  // The stored form: made afresh, then the given withheld names not already there appended.
  DispatchPresetContent sanitized() const;

  friend bool operator==(const DispatchPresetContent&, const DispatchPresetContent&) = default;
};
QV_RECORD(DispatchPresetContent, ref, parameters, variables, withheldSecrets)

struct DispatchPresetScope {
  domain::CIAccountID accountID;
  domain::CIProjectID projectID;
  domain::CIPipelineID pipelineID;
  DispatchPresetTarget target;

  static DispatchPresetScope of(const domain::CIPipeline& pipeline);
  static DispatchPresetScope of(const domain::CIPipeline& pipeline, std::string jobName);

  friend bool operator==(const DispatchPresetScope&, const DispatchPresetScope&) = default;
};

struct DispatchPreset {
  qv::Uuid id;
  domain::CIAccountID accountID;
  domain::CIProjectID projectID;
  domain::CIPipelineID pipelineID;
  DispatchPresetTarget target;
  std::string name;
  DispatchPresetContent content;
  qv::Timestamp updatedAt{};

  bool matches(const DispatchPresetScope& scope) const;

  friend bool operator==(const DispatchPreset&, const DispatchPreset&) = default;
};
QV_RECORD(DispatchPreset, id, accountID, projectID, pipelineID, target, name, content, updatedAt)

enum class DispatchPresetError { emptyName, nameTaken, notFound };

// Whether a named value must be withheld: by its name (token, password, key, ...) or by its shape.
bool looksSecret(std::string_view name, std::string_view value);
// A known token prefix, or a long run of letters and digits that is not only hexadecimal.
bool looksLikeSecretValue(std::string_view value);

using DispatchDefaultsStorage = ListStorage<RememberedDispatch>;
using DispatchPresetStorage = ListStorage<DispatchPreset>;

extern template class FileListStorage<RememberedDispatch>;
extern template class FileListStorage<DispatchPreset>;
extern template class InMemoryListStorage<RememberedDispatch>;
extern template class InMemoryListStorage<DispatchPreset>;

// Each list is loaded once (a failed load counts as empty for good); every change replaces the cache, then
// rewrites the whole file, whose failures are not reported. Operations are meant to be awaited one at a time.
class DispatchDefaultsStore {
 public:
  static constexpr std::size_t rememberedLimit = 50;

  DispatchDefaultsStore(std::shared_ptr<DispatchDefaultsStorage> storage,
                        std::shared_ptr<DispatchPresetStorage> presets, NowFunction now);

  concurrency::Async<std::optional<RememberedDispatch>> remembered(domain::CIAccountID account,
                                                                   domain::CIPipelineID pipeline);
  // Secret-looking values are dropped first; what is left goes to the front, replacing the entry of its key.
  concurrency::Async<void> remember(RememberedDispatch dispatch);
  concurrency::Async<void> forget(domain::CIAccountID account, domain::CIPipelineID pipeline);
  concurrency::Async<void> forgetAccount(domain::CIAccountID account);
  concurrency::Async<std::vector<RememberedDispatch>> loadRemembered();
  concurrency::Async<std::vector<DispatchPreset>> loadPresets();

  // In the order file browsers give names.
  concurrency::Async<std::vector<DispatchPreset>> presets(DispatchPresetScope scope);
  concurrency::Async<std::expected<DispatchPreset, DispatchPresetError>> savePreset(
      std::string name, DispatchPresetContent content, DispatchPresetScope scope);
  concurrency::Async<std::expected<void, DispatchPresetError>> renamePreset(qv::Uuid id, std::string name);
  concurrency::Async<std::expected<void, DispatchPresetError>> updatePreset(qv::Uuid id,
                                                                            DispatchPresetContent content);
  concurrency::Async<void> deletePreset(qv::Uuid id);
  concurrency::Async<void> removePresets(domain::CIAccountID account);

 private:
  concurrency::Async<std::expected<std::string, DispatchPresetError>> validatedName(
      std::string name, DispatchPresetScope scope, std::optional<qv::Uuid> excluding);
  concurrency::Async<void> storeRemembered(std::vector<RememberedDispatch> list);
  concurrency::Async<void> storePresets(std::vector<DispatchPreset> list);

  std::shared_ptr<DispatchDefaultsStorage> storage_;
  std::shared_ptr<DispatchPresetStorage> presetStorage_;
  NowFunction now_;
  std::mutex lock_;
  std::optional<std::vector<RememberedDispatch>> cached_;
  std::optional<std::vector<DispatchPreset>> cachedPresets_;
};

}  // namespace qv::cicd
