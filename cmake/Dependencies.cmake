# The libraries the project links with; all come from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL 3 REQUIRED)

# Standalone asio is header-only; it has no CMake package of its own.
find_path(QV_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(qv_asio INTERFACE)
target_include_directories(qv_asio SYSTEM INTERFACE ${QV_ASIO_INCLUDE})
target_compile_definitions(qv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(qv_asio INTERFACE Threads::Threads)

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
