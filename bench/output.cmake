# The quick save against libjpeg-turbo's own encoder (run by hand, never by the tests):
#   build/bench/bench_quick_save
if(TARGET qvx_viewer_ui AND TARGET qvx_output)
    add_executable(bench_quick_save ${CMAKE_CURRENT_LIST_DIR}/bench_quick_save.cpp)
    target_include_directories(bench_quick_save PRIVATE ${PROJECT_SOURCE_DIR})
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(bench_quick_save PRIVATE qvx_viewer_ui qvx_sim JPEG::JPEG Qt6::Test
                          benchmark::benchmark)
endif()

# The print from OK in the printer dialog to the finished PDF against Qt's own print of the
# same picture (run by hand): build/bench/bench_print
if(TARGET qvx_viewer_ui AND TARGET qvx_output_print)
    add_executable(bench_print ${CMAKE_CURRENT_LIST_DIR}/bench_print.cpp)
    target_include_directories(bench_print PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(bench_print PRIVATE qvx_viewer_ui qvx_sim benchmark::benchmark)
endif()
