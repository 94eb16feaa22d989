# The viewer's live path on the simulated camera (run by hand, never by the tests):
#   build/bench/bench_viewer                      # 5 s of full view and a round of view changes
#   QVX_BENCH_VIEWER_SECONDS=600 build/bench/bench_viewer   # the ten-minute memory soak
if(TARGET qvx_viewer_ui)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    add_executable(bench_viewer ${CMAKE_CURRENT_LIST_DIR}/bench_viewer.cpp)
    target_include_directories(bench_viewer PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(bench_viewer PRIVATE qvx_viewer_ui qvx_sim Qt6::Test benchmark::benchmark)
endif()
