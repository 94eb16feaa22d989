# The recorder's benchmark: processor time per frame for each codec choice, frame pace, file
# size per minute beside the estimate, memory over a ten-minute recording.
if(TARGET qvx_recorder_test_support)
    add_executable(bench_recorder ${CMAKE_CURRENT_LIST_DIR}/bench_recorder.cpp)
    target_link_libraries(bench_recorder PRIVATE qvx_recorder_test_support benchmark::benchmark)
endif()

# The recorder against the ffmpeg command line doing the same work, whole processes (run by
# hand): build/bench/bench_recorder_ffmpeg
if(TARGET qvx_recorder_test_support)
    add_executable(bench_recorder_ffmpeg ${CMAKE_CURRENT_LIST_DIR}/bench_recorder_ffmpeg.cpp)
    target_include_directories(bench_recorder_ffmpeg PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(bench_recorder_ffmpeg PRIVATE qvx_recorder_test_support
                          benchmark::benchmark)
endif()
