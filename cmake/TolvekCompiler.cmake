# Compiler settings shared by every target of ours.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Debug)
endif()

# lld links a test program in a fifth of the time GNU ld takes, and a build makes well over a hundred.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOLVEK_HAVE_LLD)
if(TOLVEK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# The dev tree's test programs are mostly debug info: kept compressed, the tree needs about half the
# disk (a full disk under a link shows only as the linker dying with SIGBUS). gdb and the minidump
# tools read compressed sections.
check_linker_flag(CXX -Wl,--compress-debug-sections=zlib TOLVEK_HAVE_COMPRESSED_DEBUG_LINK)
if(TOLVEK_HAVE_COMPRESSED_DEBUG_LINK)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Relative source paths in __FILE__ and debug info. With ccache (CCACHE_BASEDIR at the source root)
# the compiler already sees paths relative to the build directory: map that prefix away, and keep
# absolute paths out of the command line so that a clone in another folder hits the same cache.
file(RELATIVE_PATH tolvek_src_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
add_compile_options(-fmacro-prefix-map=${tolvek_src_from_build}/=)
if(NOT CCACHE_PROGRAM)
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=. -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()

# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002; clang 16 has the features
# (conditionally trivial special members) but still reports 201907.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

# Boost.Asio is header-only: every translation unit that sees it must agree on its settings.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_NO_TS_EXECUTORS)
# ThreadSanitizer does not model the fence in Asio's std::atomic reference counts and reports every
# executor hand-over as a race; Boost's own counters (acquire-release operations) it understands.
if(TOLVEK_SANITIZE STREQUAL "thread")
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
endif()
# g++ collects its own garbage whenever its heap has grown by a third past a floor of a few dozen
# megabytes; a big translation unit (a unity batch) spends up to a tenth of its time so. A higher
# floor and growth cost a fifth more memory a compile.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=200>
                      $<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=524288>)
endif()
# g++ 12 warns wrongly about coroutine-frame allocators (operator new/delete of the frame base).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()

function(tolvek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(TOLVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 warns wrongly about overlapping copies inside std::string's inlined code at -O2 (its bug
  # 105329), which makes an optimised build with -Werror stop in code that is correct. At -O3 it also
  # takes the std::expected a coroutine frame returns for maybe uninitialised: that one stays a
  # warning, not an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Wno-restrict>
                                             $<$<CONFIG:Release,RelWithDebInfo>:-Wno-error=maybe-uninitialized>)
  endif()
endfunction()

set(TOLVEK_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=): address, thread, undefined, address,undefined or empty")
if(TOLVEK_SANITIZE)
  add_compile_options(-fsanitize=${TOLVEK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TOLVEK_SANITIZE})
endif()

# Fuzz builds instrument every library for coverage, not only the fuzz entry points.
if(TOLVEK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
