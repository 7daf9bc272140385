# The manual pages of both programs, from docs/man/*.md with the catalogue of texts and codes of
# docs/host-protocol.md put in at build time, so that a page cannot say other than the catalogue.
# lowdown (a 0.3 MB package) makes them: pandoc would do the same from 170 MB.
option(VEXA_MAN_PAGES "Make and install the manual pages (they need lowdown)" ON)
if(NOT VEXA_MAN_PAGES)
    return()
endif()
find_program(VEXA_LOWDOWN lowdown)
if(NOT VEXA_LOWDOWN)
    message(FATAL_ERROR "lowdown not found (Debian: lowdown; scripts/install-deps installs it): it "
        "makes the manual pages. -DVEXA_MAN_PAGES=OFF builds without them.")
endif()
set(catalogue "${PROJECT_SOURCE_DIR}/docs/host-protocol.md")
set(catalogue_dependency "")
if(EXISTS "${catalogue}")
    set(catalogue_dependency "${catalogue}")
endif()
vexa_release_date(date "%B %Y")
set(pages "")
foreach(program IN ITEMS vexa-meeting vexa-mic)
    set(source "${PROJECT_SOURCE_DIR}/docs/man/${program}.1.md")
    set(page "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
    add_custom_command(OUTPUT "${page}"
        COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -DCATALOGUE=${catalogue} -DLOWDOWN=${VEXA_LOWDOWN}
            "-DSOURCE=vexa ${PROJECT_VERSION}" "-DDATE=${date}" -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        DEPENDS "${source}" ${catalogue_dependency}
            ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        COMMENT "Making the manual page of ${program}")
    list(APPEND pages "${page}")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${pages})
include(GNUInstallDirs)
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
