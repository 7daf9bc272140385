# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS). CPack 3.25 writes the
# -dbgsym package's md5sums with the absolute paths of its staging folder: dpkg and lintian find
# none of its files, and a build elsewhere gives other bytes. The package is made again by
# dpkg-deb from its own files, with the sums' paths from its root and, as Debian's debug
# packages have it, its documentation folder a link to the main package's.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "-dbgsym_.*\\.ddeb$")
        continue()
    endif()
    set(root "${package}.root")
    file(REMOVE_RECURSE "${root}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${root}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
    endif()
    file(READ "${root}/DEBIAN/md5sums" sums)
    string(REGEX REPLACE "  /[^\n]*-dbgsym/" "  " sums "${sums}")
    file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
    # Its times: SOURCE_DATE_EPOCH, which cmake/cpack_per_generator.cmake set for this process.
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${root}" "${package}"
        RESULT_VARIABLE failed OUTPUT_QUIET)
    if(failed)
        message(FATAL_ERROR "dpkg-deb could not make ${package} again")
    endif()
    file(REMOVE_RECURSE "${root}")
endforeach()
