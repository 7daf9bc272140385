# lintian on the packages that unpack_package.cmake made, the .deb and its -dbgsym: no error. It prints every tag it finds, and
# says so and fails where lintian is missing (CTest then counts the test as skipped).
# Run by CTest: cmake -DROOT=<folder of unpack_package.cmake> -P lintian.cmake
find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed: not checked")
endif()
file(GLOB package "${ROOT}/packages/*.deb" "${ROOT}/packages/*.ddeb")
execute_process(COMMAND "${LINTIAN}" --allow-root --display-info --fail-on error ${package}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "lintian found errors in ${package}")
endif()
