# The pipeline's benchmarks; bench/CMakeLists.txt include()s this file.
# bench_convert: the converters against libyuv (libyuv-dev, which has no pkg-config file) and a
# memory floor, and the histogram converters against the plain way (on the simulated camera's page
# too). bench_effects: the bitmap layer's effects at live-view size.
find_library(QVX_LIBYUV_LIBRARY yuv)
find_path(QVX_LIBYUV_INCLUDE_DIR libyuv.h)
if(QVX_LIBYUV_LIBRARY AND QVX_LIBYUV_INCLUDE_DIR)
    add_executable(bench_convert ${CMAKE_CURRENT_LIST_DIR}/bench_convert.cpp)
    target_include_directories(bench_convert PRIVATE ${QVX_LIBYUV_INCLUDE_DIR})
    target_link_libraries(bench_convert PRIVATE qvx_pipeline_convert qvx_sim benchmark::benchmark
                          ${QVX_LIBYUV_LIBRARY})
else()
    message(WARNING "libyuv not found (tools/dev/packages.txt lists libyuv-dev): no bench_convert")
endif()

add_executable(bench_effects ${CMAKE_CURRENT_LIST_DIR}/bench_effects.cpp)
target_link_libraries(bench_effects PRIVATE qvx_pipeline benchmark::benchmark)
