# Two trees of one commit build the same bytes: the source copied to another folder, configured
# in yet another with the first tree's settings, builds vexa-mic (the smaller program; the bigger
# one is held to the same by no_machine_paths.cmake) and the files the package carries beside the
# programs, and each is compared byte for byte with the first tree's. The bundled FFmpeg is the
# one the first tree uses, from the shared cache, and speexdsp is built from the same source.
# Run by CTest: cmake -DSOURCE_DIR= -DBUILD_DIR= -DWORK= -DBUILD_TYPE= -DFFMPEG_CACHE=
#   -DFFMPEG_SOURCE= -DSPEEXDSP_SOURCE= -DMAINTAINER= -P second_tree.cmake
file(REMOVE_RECURSE "${WORK}")
set(copy "${WORK}/elsewhere/vexa")
# What a build without tests or benchmarks reads.
foreach(item IN ITEMS CMakeLists.txt LICENSE README.md cmake docs packaging src)
    file(COPY "${SOURCE_DIR}/${item}" DESTINATION "${copy}")
endforeach()
set(tree "${WORK}/other-build")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${copy}" -B "${tree}" -DBUILD_TESTING=OFF
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DVEXA_FFMPEG_CACHE=${FFMPEG_CACHE}
        -DVEXA_FFMPEG_SOURCE=${FFMPEG_SOURCE} -DVEXA_SPEEXDSP_SOURCE=${SPEEXDSP_SOURCE}
        "-DVEXA_PACKAGE_MAINTAINER=${MAINTAINER}"
    RESULT_VARIABLE failed OUTPUT_QUIET)
if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${tree}" -j 4 --target vexa-mic man_pages
        RESULT_VARIABLE failed OUTPUT_QUIET)
endif()
if(failed)
    message(FATAL_ERROR "The second tree did not build")
endif()
set(different "")
foreach(file IN ITEMS vexa-mic man/vexa-meeting.1.gz man/vexa-mic.1.gz package/copyright
        package/changelog.Debian.gz)
    execute_process(COMMAND cmp "${BUILD_DIR}/${file}" "${tree}/${file}" RESULT_VARIABLE differs)
    if(differs)
        list(APPEND different "${file}")
    endif()
endforeach()
if(different)
    message(FATAL_ERROR "Built differently in ${tree}: ${different}")
endif()
file(REMOVE_RECURSE "${WORK}")
