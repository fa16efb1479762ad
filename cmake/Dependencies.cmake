# The libraries the project links with; all come from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL 3 REQUIRED)

# Standalone asio is header-only; it has no CMake package of its own.
find_path(QV_ASIO_INCLUDE asio.hpp REQUIRED)
# Its non-template code is compiled once, in this library, rather than inline in every translation unit;
# the definitions that select that (ASIO_SEPARATE_COMPILATION) are global, see Toolchain.cmake.
add_library(qv_asio STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/AsioLibrary.cpp)
target_include_directories(qv_asio SYSTEM PUBLIC ${QV_ASIO_INCLUDE})
target_link_libraries(qv_asio PUBLIC Threads::Threads)

# TLS and QUIC serve the first connection, which comes after the terminal sessions are back: the
# program takes their functions through stand-ins that load GnuTLS and ngtcp2 (and the eight libraries
# beneath them) at the first call, not before every start (cmake/LateBound.cmake).
pkg_check_modules(QV_TLS REQUIRED IMPORTED_TARGET GLOBAL gnutls libngtcp2 libngtcp2_crypto_gnutls)
qv_late_bound_imports(qv_tls_imports PkgConfig::QV_TLS ${QV_TLS_LINK_LIBRARIES})

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
