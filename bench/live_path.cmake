# The whole live path (read, convert, compose, hand-off) on the simulated camera.
#   build/bench/bench_live_path
add_executable(bench_live_path ${CMAKE_CURRENT_LIST_DIR}/bench_live_path.cpp)
target_link_libraries(bench_live_path PRIVATE qvx_render qvx_link qvx_sim Qt6::Gui benchmark::benchmark)
