// What GnuTLS allocates for its caller goes back through the library's own `gnutls_free`. That is not a
// function but a variable of the library's, holding the function it frees with, so the program's
// late-bound TLS imports (cmake/LateBound.cmake) cannot stand in for it: it is read from the library,
// which the call that allocated has loaded by then.
#pragma once

namespace qv::security {

void freeGnuTLS(void* data);

}  // namespace qv::security
