# Read by CPack for each generator. The .deb generator strips the binaries itself as it moves
# their debug information into the -dbgsym package; stripped first, they would have none to move.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_STRIP_FILES OFF)
else()
    set(CPACK_STRIP_FILES ON)
endif()
