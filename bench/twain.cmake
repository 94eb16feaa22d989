# The data source's enable-to-ready wait and memory transfer against the camera's own USB 2.0
# time and a plain copy (run by hand, never by the tests):
#   build/bench/bench_twain
if(TARGET qvx_twain_core)
    add_executable(bench_twain ${CMAKE_CURRENT_LIST_DIR}/bench_twain.cpp)
    target_include_directories(bench_twain PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(bench_twain PRIVATE qvx_twain_core qvx_sim benchmark::benchmark)
    target_compile_definitions(bench_twain PRIVATE
        QVX_TWAIN_TEMPLATE_DIR="$<TARGET_FILE_DIR:qvxtwain>")
    add_dependencies(bench_twain qvx_twain_template_files)
endif()
