# The shipping configure line, `cmake -S . -B build` and nothing more, on a machine without
# GoogleTest: it configures, says the tests are not built, and builds optimised.
# Run by CTest: cmake -DSOURCE_DIR= -DWORK= -DFFMPEG_CACHE= -DFFMPEG_SOURCE= -P plain_configure.cmake
file(REMOVE_RECURSE "${WORK}")
# The shared FFmpeg cache and source only spare the test a build of FFmpeg.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}"
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DVEXA_FFMPEG_CACHE=${FFMPEG_CACHE}
        -DVEXA_FFMPEG_SOURCE=${FFMPEG_SOURCE}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
    message(FATAL_ERROR "A plain configure without GoogleTest failed:\n${out}\n${err}")
endif()
if(NOT err MATCHES "GoogleTest not found")
    message(FATAL_ERROR "No word that the tests are not built:\n${err}")
endif()
if(EXISTS "${WORK}/tests")
    message(FATAL_ERROR "The tests were configured without GoogleTest")
endif()
file(STRINGS "${WORK}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
    message(FATAL_ERROR "No optimised build type by default: ${build_type}")
endif()
file(REMOVE_RECURSE "${WORK}")
