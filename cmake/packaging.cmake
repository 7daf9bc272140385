# What `cmake --install` puts in place, and the packages CPack makes of it: the two programs in
# bin/ (FFmpeg and speexdsp are inside them), and in share/doc/ the README, our licence and
# FFmpeg's and speexdsp's notices.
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
install(FILES "${VEXA_SPEEXDSP_SOURCE}/COPYING"
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME SPEEXDSP-COPYING)

# What Debian asks of a package beside the programs: a machine-readable copyright file covering
# FFmpeg and speexdsp, a changelog compressed without a name or time in it, and why lintian's objection to
# the FFmpeg inside the programs does not hold.
set(vexa_package_version "${PROJECT_VERSION}-1")
set(vexa_package_files "${CMAKE_BINARY_DIR}/package")
vexa_release_date(vexa_release_date "%a, %d %b %Y %H:%M:%S +0000")
configure_file(packaging/copyright.in "${vexa_package_files}/copyright" @ONLY)
configure_file(packaging/changelog.in "${vexa_package_files}/changelog" @ONLY)
execute_process(COMMAND gzip -n -9 -c "${vexa_package_files}/changelog"
    OUTPUT_FILE "${vexa_package_files}/changelog.Debian.gz" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip could not compress the changelog")
endif()
install(FILES "${vexa_package_files}/copyright" "${vexa_package_files}/changelog.Debian.gz"
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vexa)

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Two command-line programs without a user interface of their own, which a\n"
    "desktop application starts as child processes and drives through their\n"
    "standard streams.\n"
    "\n"
    "vexa-meeting records a meeting, the microphone with echo cancellation and\n"
    "noise suppression mixed with the sound the computer plays, into numbered\n"
    "AAC part files that survive a crash, reports its progress as JSON lines,\n"
    "and merges the parts into one .m4a file. vexa-mic streams the\n"
    "voice-processed microphone as 16 kHz PCM chunks.\n"
    "\n"
    "Both speak PipeWire's own protocol when it is there and PulseAudio's\n"
    "otherwise. Their texts for people are in Spanish. A minimal LGPL build of\n"
    "FFmpeg (AAC, MP4, resampling) is linked into them.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
# Stripped binaries: the .deb splits their debug information off into a -dbgsym package keyed
# by their build ids, and the tarball drops it (cmake/cpack_per_generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_per_generator.cmake")
set(CPACK_PACKAGE_FILE_NAME "vexa-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Every file in the packages carries this time, unless SOURCE_DATE_EPOCH names another.
set(CPACK_VEXA_RELEASE_TIME ${vexa_release_time})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# What the programs load is found by dpkg-shlibdeps on the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debug_package.cmake")
include(CPack)
