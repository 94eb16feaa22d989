# The pixel pipeline cross-built for aarch64 and tested under qemu-user (tools/dev/cross_test.sh):
# one CTest test of the plain build, skipped (77) where the cross tools are missing. The
# sanitizer and fuzz builds leave it out; it is the same code for them.
if(QVX_SANITIZE STREQUAL "" AND NOT QVX_FUZZ)
    add_test(NAME pixel_pipeline_aarch64
             COMMAND ${PROJECT_SOURCE_DIR}/tools/dev/cross_test.sh ${CMAKE_BINARY_DIR}/cross-aarch64)
    set_tests_properties(pixel_pipeline_aarch64 PROPERTIES
        SKIP_RETURN_CODE 77
        TIMEOUT 600
        PROCESSORS 4
    )
endif()
