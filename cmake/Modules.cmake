# qv_module, qv_tests and qv_fuzzer: the three shapes every module's build takes, and the layer order.

# The layers of modules, lowest first. Every module names its layer and may link modules of its own
# layer or below, never above; the configure step fails on a link that goes up.
#   core            the shared machinery
#   foundation      the domain vocabulary, the async base and the operating-system stand-ins
#   infrastructure  the wire protocol, contracts, diagnostics, localization and deployment
#   system          child processes, security, transport and discovery
#   service         the request services
#   agent           the agent core and the service manifest
#   application     the application itself
set(QV_LAYERS core foundation infrastructure system service agent application)

# qv_module(<target> LAYER <layer> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one module; includes are rooted at src/.
function(qv_module target)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_LAYER IN_LIST QV_LAYERS)
    message(FATAL_ERROR "qv_module(${target}): LAYER must be one of ${QV_LAYERS}, not '${ARG_LAYER}'")
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_MODULE_TARGETS ${target})
  set_property(GLOBAL PROPERTY QV_LAYER_OF_${target} ${ARG_LAYER})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    # A module of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${target} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Fails the configure step when a module links a module of a higher layer. Runs once every module of
# the build has been declared.
function(qv_check_layers)
  get_property(modules GLOBAL PROPERTY QV_MODULE_TARGETS)
  set(violations "")
  foreach(module IN LISTS modules)
    get_property(layer GLOBAL PROPERTY QV_LAYER_OF_${module})
    list(FIND QV_LAYERS ${layer} rank)
    get_target_property(type ${module} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${module} LINK_LIBRARIES)
    endif()
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link IN_LIST modules)
        continue()
      endif()
      get_property(linkLayer GLOBAL PROPERTY QV_LAYER_OF_${link})
      list(FIND QV_LAYERS ${linkLayer} linkRank)
      if(linkRank GREATER rank)
        string(APPEND violations "\n  ${module} (${layer}) links ${link} (${linkLayer})")
      endif()
    endforeach()
  endforeach()
  if(violations)
    message(FATAL_ERROR "A module may not link a module of a higher layer:${violations}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_check_layers)

# qv_tests(<name> [SOURCES ...] DEPS ...)
# One GoogleTest executable per module, each test registered with ctest.
function(qv_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# qv_fuzzer(<name> SOURCE <file> DEPS ... [CORPUS <dir>])
# With clang this is a libFuzzer target; with g++ the same entry point is linked to a small driver
# that replays the seed corpus and then feeds mutated inputs for a bounded number of runs, so the
# sanitizer builds exercise every parser either way. ctest runs each one briefly.
function(qv_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCE})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(run_args -runs=20000 -max_len=4096)
  else()
    target_link_libraries(${target} PRIVATE qv_fuzz_driver)
    set(run_args --runs=20000)
  endif()
  if(ARG_CORPUS)
    list(APPEND run_args ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${target} ${run_args})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
