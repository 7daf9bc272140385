# Read by CPack for each generator. The .deb generator strips the binaries itself as it moves
# their debug information into the -dbgsym package; stripped first, they would have none to move.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_STRIP_FILES OFF)
else()
    set(CPACK_STRIP_FILES ON)
endif()
# The files' times in the archives: the release's, not the build's, so that two builds of one
# commit give the same package bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VEXA_RELEASE_TIME})
endif()
