// asio's non-template code, compiled once for the whole project instead of inline in every translation
// unit that includes asio (ASIO_SEPARATE_COMPILATION).
#include <asio/impl/src.hpp>
