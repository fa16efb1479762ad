# Compiler settings shared by every target of the project.
# A measured build (scripts/build-report --fresh) compiles everything without the cache and logs each
# translation unit's CPU seconds and peak memory.
option(QV_MEASURE_COMPILES "Log every compile's CPU time and peak memory to compile-measures.log" OFF)
find_program(QV_CCACHE ccache)
if(QV_MEASURE_COMPILES)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/measure-compile ${CMAKE_BINARY_DIR}/compile-measures.log)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/measure-compile ${CMAKE_BINARY_DIR}/compile-measures.log)
elseif(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

# Parallel compiles are bounded by memory as well as by cores: a translation unit of the agent core
# peaks near 2 GB optimised, the composed agent's batched test units up to 3 GB under the address
# sanitizer at -Og -g1 (two of them, eleven units above 2 GB; they come one after another in the
# build's order, so they run together), and the sanitizer builds' test executables link at several
# gigabytes each beside them, so that one compile per core exhausts a machine with less than about
# 2.5 GB per core, and a build that swaps or is killed takes far longer than one that waits.
cmake_host_system_information(RESULT qv_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
if(QV_SANITIZE STREQUAL "")
  math(EXPR qv_compile_jobs "${qv_memory_mb} / 1800")
  math(EXPR qv_link_jobs "${qv_memory_mb} / 2000")
else()
  math(EXPR qv_compile_jobs "${qv_memory_mb} / 3000")
  math(EXPR qv_link_jobs "${qv_memory_mb} / 6000")
endif()
foreach(var qv_compile_jobs qv_link_jobs)
  if(${var} LESS 1)
    set(${var} 1)
  endif()
endforeach()
set_property(GLOBAL PROPERTY JOB_POOLS qv_compile=${qv_compile_jobs} qv_link=${qv_link_jobs})
set(CMAKE_JOB_POOL_COMPILE qv_compile)
set(CMAKE_JOB_POOL_LINK qv_link)
set(CMAKE_JOB_POOL_PRECOMPILE_HEADER qv_compile)

# Relative paths in debug information, so that a clone in another folder hits the same cache.
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=. -fdebug-prefix-map=${CMAKE_BINARY_DIR}=build)

# Extra flags for the test executables' own units (the code under test keeps the build's flags). The
# default preset builds them at -Og without debug information: their cost is in the compiler's
# optimisation of the test bodies, not in running them (-O0 writes so much more code that it compiles
# slower than -Og), and an assertion names its own file and line. Below -O2 g++ 12 takes the variants of
# the domain's values for uninitialised where -O2 sees through them, so that warning is left to the -O2
# build of the code itself.
set(QV_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags of the test executables' own units")

set(QV_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # asio's fences trip -Wtsan; our code has none of its own. g++ 12 pairs a coroutine frame's
  # operator new and delete wrongly when it inlines the frame's destruction (GCC bug 109224).
  list(APPEND QV_WARNINGS -Wno-tsan -Wno-mismatched-new-delete)
  # The sanitizer builds compile at -Og (a third less time and memory than -O0 -g, and faster tests),
  # where g++ 12 takes the variants of the domain's values for uninitialised: that warning is left to
  # the -O2 build.
  if(NOT QV_SANITIZE STREQUAL "" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND QV_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

if(QV_SANITIZE STREQUAL "address")
  # Of the undefined-behaviour checks, those of every pointer's alignment and nullness guard nearly each
  # memory access and cost a sixth of this build's compile time; a null pointer dereferenced is
  # reported by the address sanitizer all the same, and a misaligned access is one x86-64 makes good.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment,null -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The undefined-behaviour checks leave hundreds of megabytes of pointer-holding data in every test
  # executable; linked position-dependent, none of it needs a load-time relocation, which roughly
  # quarters the size of each executable on disk.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QV_SANITIZE must be address, thread or empty")
endif()

# Definitions that change what library headers declare are the same for every target, so that one
# precompiled header serves them all: asio standalone, its non-template code compiled once (qv_asio),
# fmt as the shared library Debian ships, and _REENTRANT (a no-op for glibc that Avahi's flags add).
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_SEPARATE_COMPILATION FMT_SHARED _REENTRANT)

# mold links the large test executables several times faster than the default linker.
find_program(QV_MOLD mold)
# Unlike the default linker, mold leaves every unit's static initialiser (.text.startup) and cold code
# (.text.unlikely) among its other code unless told to keep those prefixes as sections of their own: a
# start then ran some 400 initialisers spread over the whole program, paging in a page of code for each.
# A target linked by the default linker after all (QV_DEFAULT_LINKER) does that by itself.
if(QV_MOLD)
  add_link_options(-fuse-ld=mold "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:QV_DEFAULT_LINKER>>>:LINKER:-z,keep-text-section-prefix>")
endif()

# Thin archives: a module's library names its object files instead of holding a second copy of them.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
