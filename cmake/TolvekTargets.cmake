# Most of a file's compile time goes to the headers it shares with its neighbours (Boost.Asio and
# Boost.JSON, fmt, GoogleTest, our umbrella headers) and to the templates they instantiate again in
# every file. A unity build compiles a target's files in batches, one translation unit a batch, so
# that a batch pays for them once: a cold build takes well under half the time. Each file still has
# to build alone (TOLVEK_UNITY_BUILD=OFF compiles them one by one, as an editor's tooling sees them),
# so file-local names must not collide within a library or test program. A file that cannot share a
# translation unit (one that includes Xlib, whose macros clash with our names) is marked with
# set_source_files_properties(... PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) in its CMakeLists.txt.
option(TOLVEK_UNITY_BUILD "Compile each target's files in batches (unity build)" ON)
set(TOLVEK_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch")
function(tolvek_unity target)
  if(TOLVEK_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOLVEK_UNITY_BATCH_SIZE})
    # A batch includes its files by absolute path: keep __FILE__ (the log's source location) relative.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
    # g++ warns when a type outside the main file holds a file-local one, which in a header would
    # give each includer its own definition. In a batch every file is outside the main file, and a
    # coroutine's frame counts as such a type whenever it holds a lambda: the warning says nothing
    # there (a file built alone still gets it).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
endfunction()

# tolvek_library(NAME <folder> [DEPS ...]) builds every .cpp of the calling folder (recursively) into
# the static library tolvek_<folder>. Headers are included as "<folder>/<file>.hpp" from src/.
function(tolvek_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(tolvek_${ARG_NAME} STATIC ${sources})
    tolvek_unity(tolvek_${ARG_NAME})
    target_include_directories(tolvek_${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tolvek_${ARG_NAME} PUBLIC ${ARG_DEPS})
    tolvek_warnings(tolvek_${ARG_NAME})
    # Built position-independent for the application library (see the top CMakeLists.txt); none of
    # our functions is meant to be replaced by another module's, so calls within a library are bound
    # and inlined as in a program.
    target_compile_options(tolvek_${ARG_NAME} PRIVATE -fno-semantic-interposition)
  else()
    add_library(tolvek_${ARG_NAME} INTERFACE)
    target_include_directories(tolvek_${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tolvek_${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tolvek_test(NAME <name> SOURCES ... DEPS ... [LABELS unit|integration|desktop|concurrency] [ENV ...]
#             [COST <seconds>] [RESOURCE_LOCK <name>])
# One label per target (test discovery cannot carry a list); "concurrency" tests are unit tests that
# scripts/test also runs under ThreadSanitizer.
# One GoogleTest program; its cases are registered with ctest one by one so that ctest -j spreads them.
# The program re-runs itself inside tests/support/with-temp-home, or, when labelled desktop or
# integration, inside tests/support/with-desktop (own Xvfb, window
# manager, D-Bus session, unlocked keyring and temporary XDG directories).
# COST is what a case of the program takes, for a program whose cases run for minutes: ctest starts
# the costliest first, and a fresh build tree has no timings of its own, so without it such a case
# could start last and the whole run would wait for it alone.
# RESOURCE_LOCK names something of the machine that the program's cases hold for a while and that
# no two may hold at once (ports fixed by the program, say): ctest runs no two cases that name it
# side by side.
function(tolvek_test)
  cmake_parse_arguments(ARG "" "NAME;COST;RESOURCE_LOCK" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  tolvek_unity(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} tolvek_test_support tolvek_test_main GTest::gtest GTest::gmock)
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tolvek_warnings(${ARG_NAME})
  set(wrapper ${CMAKE_SOURCE_DIR}/tests/support/with-temp-home)
  set(processors 1)
  if(ARG_LABELS MATCHES "desktop|integration")
    set(wrapper ${CMAKE_SOURCE_DIR}/tests/support/with-desktop)
    # A display server, a window manager, a keyring and often a web view: count it as two slots of
    # ctest -j so that a small machine is not swamped.
    set(processors 2)
  endif()
  # ctest's properties lose list separators on their way through test discovery, so everything
  # travels in one variable, space-separated, and the test's main sets it (values hold no spaces).
  list(JOIN ARG_ENV " " extra_environment)
  string(STRIP "TOLVEK_TEST_ENV=TOLVEK_TEST_WRAPPER=${wrapper} ${extra_environment}" environment)
  set(cost)
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_NAME}."
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${environment}" PROCESSORS ${processors} ${cost} ${lock}
    TEST_LIST ${ARG_NAME}_TESTS)
endfunction()

# tolvek_bench(NAME <name> SOURCES ... DEPS ...): one Google Benchmark program, run by scripts/bench.
function(tolvek_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/src)
  tolvek_warnings(${ARG_NAME})
  set_property(GLOBAL APPEND PROPERTY TOLVEK_BENCHMARKS ${ARG_NAME})
endfunction()

# tolvek_fuzz_target(NAME <name> SOURCES ... DEPS ... CORPUS <dir>): a libFuzzer target (the source
# defines LLVMFuzzerTestOneInput). Every build also makes <name>_corpus, which feeds each file of the
# corpus folder to the target as a normal test; with clang and TOLVEK_FUZZ=ON (the fuzz preset) the
# real fuzzer <name> is built too.
function(tolvek_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME}_corpus ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz/corpus_main.cpp)
  target_link_libraries(${ARG_NAME}_corpus PRIVATE ${ARG_DEPS})
  target_include_directories(${ARG_NAME}_corpus PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  tolvek_warnings(${ARG_NAME}_corpus)
  add_test(NAME ${ARG_NAME}.corpus COMMAND ${ARG_NAME}_corpus ${ARG_CORPUS})
  set_tests_properties(${ARG_NAME}.corpus PROPERTIES LABELS unit)
  if(TOLVEK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  endif()
endfunction()

# tolvek_add_subfolders(<folder> [EXCEPT name...]): adds every subfolder of <folder> that has a
# CMakeLists.txt, in name order, so that a new library, test or benchmark folder adds itself.
function(tolvek_add_subfolders folder)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true ${folder}/*)
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    get_filename_component(name ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
