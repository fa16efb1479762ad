#include "SecurityKit/GnuTLSMemory.h"

#include <gnutls/gnutls.h>

#include "platform/system/LateLibrary.h"

namespace qv::security {

void freeGnuTLS(void* data) {
  static gnutls_free_function* const release = [] {
    gnutls_free_function* variable = nullptr;
    platform::LateLibrary("libgnutls.so.30").bind(variable, "gnutls_free");
    return variable;
  }();
  if (data != nullptr && release != nullptr && *release != nullptr) (*release)(data);
}

}  // namespace qv::security
