# Fuzz targets for the parsers of outside bytes.
#
#   qvx_add_fuzzer(NAME SOURCES file... [LIBS target...] CORPUS dir)
#
# SOURCES define LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize); CORPUS is the
# target's corpus in the tree (tests/fuzz/corpus/NAME), whose files named after a bug are that
# bug's regression inputs.
#
# In a clang build configured with -DQVX_FUZZ=ON (a build folder of its own, e.g. build-fuzz)
# every target is a libFuzzer program with AddressSanitizer and UndefinedBehaviorSanitizer, built
# by the target `qvx_fuzzers` (and only it: the libraries the fuzzers link, nothing else) and run
# by the CTest test fuzz_NAME (label fuzz) for QVX_FUZZ_SECONDS over its corpus; new inputs it
# finds go to fuzz/NAME/corpus in the build folder, a crash to fuzz/NAME/ there. In every other
# build each target is linked with a replay main that feeds it every file of its corpus once (the
# CTest test fuzz_replay_NAME), so the regression inputs also run in the plain and sanitizer
# builds.
option(QVX_FUZZ "Build the fuzz targets with libFuzzer (clang only, a build of its own)" OFF)
set(QVX_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz test runs, in seconds")

if(QVX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QVX_FUZZ needs clang (CC=clang CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
    endif()
    if(NOT QVX_SANITIZE STREQUAL "")
        message(FATAL_ERROR "QVX_FUZZ brings its own sanitizers; leave QVX_SANITIZE empty")
    endif()
    # Everything the fuzzers link is instrumented for coverage and the sanitizers; only the
    # fuzz programs get libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(qvx_fuzzers)
endif()

# libFuzzer's FuzzedDataProvider.h is a header of clang's own; the replay builds (GCC) take a copy
# of it from clang's runtime package (libclang-rt-14-dev), alone in a folder of the build, since
# clang's other headers there would stand in for the compiler's own.
if(NOT QVX_FUZZ)
    file(GLOB qvx_fuzzed_data_provider /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
    if(qvx_fuzzed_data_provider)
        list(GET qvx_fuzzed_data_provider 0 qvx_fuzzed_data_provider)
        set(QVX_FUZZ_INCLUDE_DIR ${CMAKE_BINARY_DIR}/fuzz-include)
        configure_file(${qvx_fuzzed_data_provider} ${QVX_FUZZ_INCLUDE_DIR}/fuzzer/FuzzedDataProvider.h
                       COPYONLY)
    endif()
endif()

function(qvx_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "CORPUS" "SOURCES;LIBS")
    if(NOT FUZZ_SOURCES OR NOT FUZZ_CORPUS)
        message(FATAL_ERROR "qvx_add_fuzzer(${name}): SOURCES and CORPUS are required")
    endif()
    get_filename_component(corpus ${FUZZ_CORPUS} ABSOLUTE)
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "qvx_add_fuzzer(${name}): no corpus folder ${corpus}")
    endif()
    if(QVX_FUZZ)
        add_executable(${name} EXCLUDE_FROM_ALL ${FUZZ_SOURCES})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(qvx_fuzzers ${name})
        set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
        file(MAKE_DIRECTORY ${work}/corpus)
        # New inputs go to the first folder (the build's), never into the tree's corpus. A
        # crash, leak, time-out or sanitizer report ends the run with a non-zero status. For
        # intercept_tls_get_addr=0 see tools/dev/test.sh.
        add_test(NAME fuzz_${name}
                 COMMAND ${name} -max_total_time=${QVX_FUZZ_SECONDS} -timeout=20
                         -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${work}/
                         ${work}/corpus ${corpus})
        set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz
                             TIMEOUT 300
                             ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1")
    else()
        add_executable(${name} ${FUZZ_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
        if(QVX_FUZZ_INCLUDE_DIR)
            target_include_directories(${name} SYSTEM PRIVATE ${QVX_FUZZ_INCLUDE_DIR})
        endif()
        add_test(NAME fuzz_replay_${name} COMMAND ${name} ${corpus})
        set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz_replay TIMEOUT 300)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(FUZZ_LIBS)
        target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
    endif()
endfunction()
