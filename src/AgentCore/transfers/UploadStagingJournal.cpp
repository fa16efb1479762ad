// Reading and writing the upload staging journal; every failure is ignored.
#include "AgentCore/transfers/UploadStagingJournal.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::agent {

void UploadStagingJournal::save(const std::vector<Entry>& entries) const {
  std::error_code ignored;
  if (entries.empty()) {
    std::filesystem::remove(location_, ignored);
    return;
  }
  auto text = qv::encodeText(entries);
  if (!text) return;
  std::filesystem::create_directories(location_.parent_path(), ignored);
  (void)platform::writeFileAtomically(location_, *text);
}

std::vector<UploadStagingJournal::Entry> UploadStagingJournal::load() const {
  std::ifstream file(location_, std::ios::binary);
  if (!file) return {};
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto entries = qv::decodeText<std::vector<Entry>>(text);
  if (!entries) return {};
  return std::move(*entries);
}

}  // namespace qv::agent
