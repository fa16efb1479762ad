# qv_module, qv_tests and qv_fuzzer: the three shapes every module's build takes, and the layer order.

# The layers of modules, lowest first. Every module names its layer and may link modules of its own
# layer or below, never above; the configure step fails on a link that goes up.
#   core            the shared machinery and the POSIX layer beneath it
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
  if(QV_BATCH_SOURCES AND NOT target IN_LIST QV_UNBATCHED_MODULES)
    qv_defer_batch(${target} "${ARG_SOURCES}" ${CMAKE_SOURCE_DIR}/src)
  endif()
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

# Files compile four to a translation unit: what they share (the project's headers, asio's and the
# coder's templates, GoogleTest's machinery in the tests, the coroutines they spawn) is then parsed and
# instantiated once for four, which takes about a third less compile time than one file a unit. Each
# batch is a small file in the build folder that includes its sources by their path below src/ or
# tests/, the same text in every clone, so the compiler cache serves them across clones. Names in a
# file's unnamed namespace, its file-scope `using` declarations and its macros are therefore seen by the
# files batched after it: they must not collide, and a helper of one file must not be an overload that
# another would pick instead of its own. Sorted, so a batch changes only when a file beside it comes or goes.
option(QV_BATCH_TESTS "Compile test files four to a translation unit" ON)
option(QV_BATCH_SOURCES "Compile the modules' library sources four to a translation unit" ON)
set(QV_BATCH_SIZE 4)
# Sources that take 15 s or more alone at -O2 (CPU seconds of `scripts/build-report --fresh`) keep a unit
# of their own, so that no unit takes much above 30 s (with them apart the slowest batch takes 27 s):
# four of them would make a unit of close to a minute, which a build on many cores then waits for at
# its end.
# The session holder's program links these modules and takes from their archives only the objects it
# calls: a batch would bring along its neighbours' calls into ICU, the crypto and TLS libraries, which
# would then load in every holder. Their files keep a unit each.
set(QV_UNBATCHED_MODULES qv_core qv_domain qv_concurrency qv_childprocess qv_contracts qv_wireprotocol
    qv_diagnostics qv_terminalservice qv_platform_posix qv_platform_logging qv_platform_processes
    qv_platform_system qv_platform_datafolder)
set(QV_OWN_UNITS
  src/AIService/ToolSession.cpp                                   # 15 s
  src/AIService/sessions/AISessionsEvents.cpp                     # 19 s
  src/AIService/sessions/AISessionsHandoff.cpp                    # 17 s
  src/AIService/sessions/AISessionsLaunch.cpp                     # 19 s
  src/AIService/sessions/AISessionsRegistry.cpp                   # 17 s
  src/AIService/sessions/AISessionsStart.cpp                      # 20 s
  src/AIService/sessions/AISessionsTranscript.cpp                 # 26 s
  src/AgentCore/SessionLoop.cpp                                   # 15 s
  src/AgentCore/ai/AIAgentCommands.cpp                            # 18 s
  src/AgentCore/ai/AIAgentDecisions.cpp                           # 16 s
  src/AgentCore/ai/AIAgentLifecycle.cpp                           # 17 s
  src/AgentCore/ai/AIAgentService.cpp                             # 16 s
  src/AgentCore/ai/AIAgentTranscripts.cpp                         # 21 s
  src/AgentCore/ai/AISessionNotifier.cpp                          # 17 s
  src/AgentCore/ai/AdoptedQuestionReader.cpp                      # 17 s
  src/AgentCore/builds/BuildWatchService.cpp                      # 16 s
  src/AgentCore/databases/DatabaseAgentService.cpp                # 15 s
  src/AgentCore/files/FileService.cpp                             # 21 s
  src/AgentCore/git/GitAgentService.cpp                           # 29 s
  src/AgentCore/notifications/AgentObjectPresence.cpp             # 17 s
  src/AgentCore/processes/ProcessStreams.cpp                      # 16 s
  src/AgentCore/terminal/TerminalAgentService.cpp                 # 25 s
  src/AgentCore/terminal/TerminalToolSource.cpp                   # 15 s
  src/AgentCore/transfers/TransferRequests.cpp                    # 16 s
  src/AgentCore/transfers/TransferService.cpp                     # 30 s
  src/AgentCore/workspaces/SearchAgentService.cpp                 # 20 s
  src/CICDKit/DispatchDefaultsStore.cpp                           # 17 s
  src/CICDKit/builds/BuildWatchlist.cpp                           # 16 s
  src/CICDKit/builds/RunWatchlist.cpp                             # 18 s
  src/CICDKit/github/GitHubReviewPayloads.cpp                     # 15 s
  src/RendezvousClient/RendezvousClient.cpp                       # 19 s
  src/RendezvousClient/SignalingMessages.cpp                      # 15 s
  src/TerminalService/PTYSession.cpp                              # 20 s
  src/TerminalService/TerminalSessions.cpp                        # 28 s
  src/TransportKit/NetworkLink.cpp                                # 15 s
  src/Velmoran/app/AgentComposition.cpp                           # 19 s
  src/Velmoran/app/AgentCompositionAI.cpp                         # 19 s
  src/Velmoran/app/AgentCompositionTerminals.cpp                  # 18 s
  src/Velmoran/app/AgentRuntime.cpp                               # 34 s
  src/Velmoran/app/ApplicationEntry.cpp                           # 17 s
  src/Velmoran/app/ConnectionIntake.cpp                           # 21 s
  src/Velmoran/app/ConnectionSessions.cpp                         # 20 s
  src/Velmoran/app/ReachabilityWiring.cpp                         # 21 s
  src/Velmoran/app/ServiceWiringAI.cpp                            # 17 s
  src/Velmoran/app/ServiceWiringTerminal.cpp                      # 25 s
  src/Velmoran/app/UpdateWiring.cpp                               # 19 s
  src/Velmoran/model/AgentModel.cpp                               # 49 s
  src/Velmoran/shell/DesktopEntry.cpp                             # 17 s
  src/Velmoran/shell/settings/AccessJournalSettingsView.cpp       # 18 s
  src/Velmoran/shell/settings/DatabaseConnectionsSettingsView.cpp # 18 s
  src/Velmoran/shell/settings/DevicesSettingsView.cpp             # 17 s
  src/Velmoran/shell/settings/DiagnosticsSettingsView.cpp         # 18 s
  src/Velmoran/shell/settings/GeneralSettingsView.cpp             # 18 s
  src/Velmoran/shell/settings/SecuritySettingsView.cpp            # 18 s
  src/Velmoran/shell/settings/SessionsSettingsView.cpp            # 19 s
  src/Velmoran/shell/settings/SettingsComposition.cpp             # 15 s
  src/Velmoran/shell/settings/WorkspacesSettingsView.cpp          # 20 s
  src/contracts/WatchMessageCodec.cpp                             # 32 s
  src/processes/ManagedRegistry.cpp                               # 16 s
)

# Batches the .cpp files of `target` listed in its property QV_BATCH_CANDIDATES that lie below `root`,
# naming each by its path below `root`. Called deferred, once the folder's CMakeLists.txt has given its
# files their own properties.
function(qv_batch_sources target root)
  # g++ checks a coroutine's frame like a class and warns when a type declared in a header (a class's
  # implementation, a template coroutine's frame) keeps a lambda or a type of a file's unnamed
  # namespace, unless that file is the main one, which no batched file is. The clash it guards against,
  # one header's type defined apart in several units, cannot come from a file that is compiled once,
  # in its batch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} QV_BATCH_CANDIDATES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  list(SORT sources)
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${root} ${source})
    if(relative MATCHES "^\\.\\./")
      # A generated file, outside the tree the batches include from.
      continue()
    endif()
    # A file with definitions or options of its own (a built program's path, a warning it needs off)
    # keeps a unit of its own, and so does one of QV_OWN_UNITS.
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    file(RELATIVE_PATH fromTop ${CMAKE_SOURCE_DIR} ${source})
    if(definitions OR options OR fromTop IN_LIST QV_OWN_UNITS)
      continue()
    endif()
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    if(count EQUAL QV_BATCH_SIZE)
      qv_write_batch(${target} ${index} "${batch}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    qv_write_batch(${target} ${index} "${batch}")
  endif()
endfunction()

function(qv_write_batch target index text)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
  # Written only when it changes, so that a new configure rebuilds nothing that was not touched.
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
  target_sources(${target} PRIVATE ${file})
endfunction()

# Sets `target` to be batched at the end of the folder's CMakeLists.txt.
function(qv_defer_batch target sources root)
  set_property(TARGET ${target} PROPERTY QV_BATCH_CANDIDATES ${sources})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_batch_sources ${target} ${root})")
endfunction()

# qv_late_library(<target> <library target>)
# `target`'s code opens the library on first use (platform/system/LateLibrary): it builds against the
# library's headers and does not link it, so the program does not load it at every start. The sanitizer
# builds link it all the same: their leak checker cannot safely walk the thread storage of a library
# opened after the start, and the library already loaded is the one the first use then finds.
function(qv_late_library target library)
  target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE qv_platform_system)
  if(NOT QV_SANITIZE STREQUAL "")
    target_link_libraries(${target} PRIVATE ${library})
  endif()
endfunction()

# qv_tests(<name> [SOURCES ...] DEPS ...)
# One GoogleTest executable per module, each test registered with ctest.
function(qv_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${ARG_SOURCES})
  # Batched once the folder's CMakeLists.txt has given its files their own properties.
  if(QV_BATCH_TESTS)
    qv_defer_batch(${target} "${ARG_SOURCES}" ${CMAKE_SOURCE_DIR}/tests)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# The fuzz engine of g++ builds: "blind" replays the corpus and mutates it without feedback (ctest's
# gate); "afl" instruments every block with -fsanitize-coverage=trace-pc, feeds the edges to afl-fuzz
# through tests/support/fuzz/AflCoverage.c and takes main, the fork server and persistent mode from
# Debian's afl++ (the fuzz preset, driven by scripts/fuzz).
set(QV_FUZZ_ENGINE "blind" CACHE STRING "Fuzz engine of g++ builds: blind or afl")
set(QV_AFL_LIB_DIR "/usr/lib/afl" CACHE PATH "Folder of afl++'s compiler runtime and driver")
if(QV_FUZZ_ENGINE STREQUAL "afl")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "QV_FUZZ_ENGINE=afl is the g++ set-up; clang builds use libFuzzer")
  endif()
  if(NOT EXISTS ${QV_AFL_LIB_DIR}/libAFLDriver.a OR NOT EXISTS ${QV_AFL_LIB_DIR}/afl-compiler-rt.o)
    message(FATAL_ERROR "QV_FUZZ_ENGINE=afl needs afl++ (scripts/setup installs it)")
  endif()
  add_compile_options(-fsanitize-coverage=trace-pc)
elseif(NOT QV_FUZZ_ENGINE STREQUAL "blind")
  message(FATAL_ERROR "QV_FUZZ_ENGINE must be blind or afl")
endif()

# qv_fuzzer(<name> SOURCE <file> DEPS ... [CORPUS <dir>...])
# With clang this is a libFuzzer target; with g++ the same entry point is linked to the engine above.
# The blind driver replays the corpus folders and then mutates them for a bounded number of runs with
# a fixed seed, so ctest exercises every parser the same way each time. Inputs a campaign finds are
# kept in the grown folder: the CORPUS folder when it lies under tests/fuzz, otherwise
# corpus/<name> next to the target's CMakeLists.txt; ctest replays it too. Each target leaves
# fuzz-targets/<name>.txt in the build folder for scripts/fuzz.
function(qv_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS;CORPUS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCE})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})

  set(grown ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  foreach(dir IN LISTS ARG_CORPUS)
    string(FIND "${dir}" "${CMAKE_SOURCE_DIR}/tests/fuzz/" at)
    if(at EQUAL 0)
      set(grown ${dir})
      break()
    endif()
  endforeach()
  set(corpora ${ARG_CORPUS})
  if(NOT grown IN_LIST corpora)
    list(APPEND corpora ${grown})
  endif()
  set(manifest "executable=$<TARGET_FILE:${target}>\ngrown=${grown}\n")
  foreach(dir IN LISTS corpora)
    string(APPEND manifest "corpus=${dir}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt CONTENT "${manifest}")

  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer refuses a missing folder: only the given ones.
    set(corpora ${ARG_CORPUS})
    set(run_args -runs=20000 -max_len=4096)
  elseif(QV_FUZZ_ENGINE STREQUAL "afl")
    # Static sanitizer runtimes: with the shared ones, the driver's empty stand-ins
    # for the poisoning functions win and reads past the end of an input go unseen.
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:qv_afl_coverage>)
    target_link_libraries(${target} PRIVATE ${QV_AFL_LIB_DIR}/afl-compiler-rt.o ${QV_AFL_LIB_DIR}/libAFLDriver.a)
    target_link_options(${target} PRIVATE -static-libasan -static-libubsan)
    # Campaigns run through scripts/fuzz, never through ctest.
    return()
  else()
    target_link_libraries(${target} PRIVATE qv_fuzz_driver)
    set(run_args --runs=20000 --max-len=4096)
  endif()
  list(APPEND run_args ${corpora})
  add_test(NAME fuzz.${name} COMMAND ${target} ${run_args})
  # Twenty thousand inputs of up to 4 KB take the terminal screen's targets nearly five minutes in the
  # unoptimised address build of a quiet machine.
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
