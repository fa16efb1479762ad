// A review provider for tests: every operation fails with unsupportedAction unless a test overrides it.
#pragma once

#include <memory>

#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd {

class FakeReviewProvider : public CodeReviewProvider {
 public:
  explicit FakeReviewProvider(domain::CIAccount account, ReviewHost host = ReviewHost::github)
      : account_(std::move(account)), host_(host) {}

  const domain::CIAccount& account() const override { return account_; }
  ReviewHost host() const override { return host_; }

  QV_CODE_REVIEW_PROVIDER_OPERATIONS

 private:
  domain::CIAccount account_;
  ReviewHost host_;
};

}  // namespace qv::cicd
