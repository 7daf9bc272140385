# Makes the .deb of a built tree and unpacks it, as dpkg would install it, into a folder of its
# own: the package test's programs are the packaged ones.
# Run by CTest: cmake -DBUILD_DIR=<build tree> -DROOT=<folder> -P unpack_package.cmake
file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}/packages")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${ROOT}/packages"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cpack failed")
endif()
file(GLOB package "${ROOT}/packages/*.deb")
list(LENGTH package count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one .deb, found: ${package}")
endif()
execute_process(COMMAND dpkg-deb -x "${package}" "${ROOT}/root" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
endif()
execute_process(COMMAND dpkg-deb -f "${package}" Depends OUTPUT_FILE "${ROOT}/Depends")
