# What `cmake --install` puts in place, and the packages CPack makes of it: the two programs in
# bin/ (FFmpeg is inside them), and in share/doc/ the README, our licence and FFmpeg's notices.
# The tree depends on nothing of where it lands.
include(GNUInstallDirs)
install(TARGETS vexa-meeting vexa-mic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(notices "${VEXA_FFMPEG_PREFIX}/share/notices")
set(vexa_ffmpeg_notice "${CMAKE_BINARY_DIR}/FFMPEG-NOTICE")
file(READ "${notices}/VERSION" vexa_ffmpeg_version LIMIT 64)
string(STRIP "${vexa_ffmpeg_version}" vexa_ffmpeg_version)
file(READ "${notices}/ORIGIN" vexa_ffmpeg_origin)
list(JOIN vexa_ffmpeg_options " " vexa_ffmpeg_configuration)
configure_file(${PROJECT_SOURCE_DIR}/cmake/FFMPEG-NOTICE.in "${vexa_ffmpeg_notice}" @ONLY)
install(FILES README.md LICENSE "${vexa_ffmpeg_notice}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${notices}/COPYING.LGPLv2.1"
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME FFMPEG-COPYING.LGPLv2.1)

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "Vexa developers <vexa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
# Stripped binaries: the .deb splits their debug information off into a -dbgsym package keyed
# by their build ids, and the tarball drops it (cmake/cpack_per_generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_per_generator.cmake")
set(CPACK_PACKAGE_FILE_NAME "vexa-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# What the programs load is found by dpkg-shlibdeps on the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
