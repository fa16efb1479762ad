// Decoding errors of providers' answers as the text a malformedResponse carries.
#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd {

std::string describe(const qv::DecodeError& error) {
  return error.path + ": " + error.message;
}

}  // namespace qv::cicd
