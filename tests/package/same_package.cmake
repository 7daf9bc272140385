# A second cpack run of the same build makes the same .deb, byte for byte, as unpack_package.cmake
# did: no time or order of the run in it.
# Run by CTest: cmake -DBUILD_DIR=<build tree> -DROOT=<folder of unpack_package.cmake> -P same_package.cmake
set(again "${ROOT}/again")
file(REMOVE_RECURSE "${again}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${again}"
    RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cpack failed")
endif()
file(GLOB first "${ROOT}/packages/*.deb")
file(GLOB second "${again}/*.deb")
execute_process(COMMAND cmp ${first} ${second} RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "Two cpack runs made different packages: ${first} ${second}")
endif()
file(REMOVE_RECURSE "${again}")
