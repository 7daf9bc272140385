# A second cpack run of the same build, in another folder, makes the same .deb and -dbgsym, byte
# for byte, as unpack_package.cmake did: no time, order or folder of the run in them.
# Run by CTest: cmake -DBUILD_DIR=<build tree> -DROOT=<folder of unpack_package.cmake> -P same_package.cmake
set(again "${ROOT}/again")
file(REMOVE_RECURSE "${again}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${again}"
    RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cpack failed")
endif()
foreach(kind IN ITEMS deb ddeb)
    file(GLOB first "${ROOT}/packages/*.${kind}")
    file(GLOB second "${again}/*.${kind}")
    execute_process(COMMAND cmp ${first} ${second} RESULT_VARIABLE different)
    if(different)
        message(FATAL_ERROR "Two cpack runs made different packages: ${first} ${second}")
    endif()
endforeach()
file(REMOVE_RECURSE "${again}")
