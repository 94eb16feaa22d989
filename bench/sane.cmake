# One full-size scan through the built SANE backend beside one frame of the camera at its USB 2.0
# rate (run by hand, never by the tests):
#   build/bench/bench_sane
add_executable(bench_sane ${CMAKE_CURRENT_LIST_DIR}/bench_sane.cpp)
# The backend is loaded as a frontend loads it, with the tests' loader of its entry points.
target_include_directories(bench_sane PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
    ${QVX_SANE_INCLUDE_DIR})
target_compile_definitions(bench_sane PRIVATE QVX_SANE_BACKEND="$<TARGET_SONAME_FILE:sane-qvx>")
target_link_libraries(bench_sane PRIVATE qvx_sim benchmark::benchmark ${CMAKE_DL_LIBS})
add_dependencies(bench_sane sane-qvx)
