# Build-wide settings shared by every deliverable.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(TL_WERROR "Treat warnings as errors" OFF)
set(TL_SANITIZE "" CACHE STRING "Sanitizers: empty, address,undefined or thread")
set(TL_SUBSET "all" CACHE STRING "Folders to build: all, tsan or m32")
option(TL_M32 "Build 32-bit (-m32)" OFF)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# Assertions stay on in every build type: no NDEBUG anywhere.
set(CMAKE_C_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")

add_compile_options(-Wall -Wextra)
if(TL_WERROR)
  add_compile_options(-Werror)
endif()

if(TL_SANITIZE)
  add_compile_options(-fsanitize=${TL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TL_SANITIZE})
  # gcc warns that ThreadSanitizer does not model atomic_thread_fence, which
  # the standard library and Asio use; the warning is about the tool, not us.
  if(TL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
endif()

if(TL_M32)
  add_compile_options(-m32)
  add_link_options(-m32)
  # Kernels without 32-bit support run the tests under user-mode emulation.
  find_program(TL_QEMU_I386 qemu-i386)
  if(TL_QEMU_I386)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TL_QEMU_I386})
  endif()
endif()

# libFuzzer targets exist only in a clang build with AddressSanitizer.
set(TL_FUZZ OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TL_SANITIZE MATCHES "address")
  set(TL_FUZZ ON)
  # Every library a fuzz target reaches carries coverage, or libFuzzer is blind.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)

# GoogleTest: the system package normally; from Debian's source tree for -m32.
if(TL_M32)
  if(NOT TARGET gtest)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  foreach(t gtest gtest_main gmock)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# tl_add_test(NAME SOURCES... LIBS ...): a GoogleTest executable run by CTest.
# Tests are discovered per case so that ctest -j runs them in parallel.
function(tl_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tl_testsupport GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  # The executable name prefixes each case, so equal suite names in two
  # components never clash in CTest. Listing the cases runs the program: under
  # a sanitizer on a busy machine that can take far longer than on a quiet one.
  gtest_discover_tests(${name} TEST_PREFIX "${name}:" DISCOVERY_TIMEOUT 600
                       PROPERTIES LABELS "${T_LABELS}")
endfunction()

# tl_add_subdirs(): add every child folder that has a CMakeLists.txt, so that
# components can add their own platform layers, simulators, benchmarks and
# fuzz targets without touching a shared list.
function(tl_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(c IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()

# tl_add_fuzz(NAME SOURCES... LIBS ... [CORPUS dir]): a libFuzzer target, built
# only in the clang sanitizer build, and run by CTest for a bounded time
# (TL_FUZZ_SECONDS). With CORPUS, each run starts from those seeds and writes
# new inputs to a scratch folder in the build tree, leaving the seeds as they are.
set(TL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(tl_add_fuzz name)
  if(NOT TL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set(corpus_dirs)
  if(F_CORPUS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    set(corpus_dirs ${work} ${F_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${TL_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=0
                   ${corpus_dirs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# tl_add_bench(NAME SOURCES... LIBS ...): a benchmark, built only in the plain
# 64-bit build (timings under sanitizers mean nothing).
function(tl_add_bench name)
  if(TL_SANITIZE OR TL_M32)
    return()
  endif()
  find_package(benchmark QUIET)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  if(benchmark_FOUND)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()
