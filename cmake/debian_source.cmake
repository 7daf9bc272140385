# The source packages scripts/install-deps fetches from Debian into .cache/<package>/source.

# `out`: the newest tree of `package` under `folder`; none is a fatal error that names the way to
# fetch one and `option`, which names another.
function(vexa_fetched_source out folder package option)
    file(GLOB fetched LIST_DIRECTORIES true "${folder}/${package}-*")
    list(FILTER fetched EXCLUDE REGEX "\\.(tar\\..*|dsc|asc)$")
    if(NOT fetched)
        message(FATAL_ERROR "No ${package} source: run scripts/install-deps, which fetches Debian's, "
            "or name one with -D${option}=...")
    endif()
    list(SORT fetched)
    list(GET fetched -1 newest)
    set(${out} "${newest}" PARENT_SCOPE)
endfunction()

# `out`: where the tree `source` of `package` comes from, for its notices: the Debian source
# package and version its changelog names, else the project's own source.
function(vexa_source_origin out source package)
    set(origin "${package}'s own source")
    if(EXISTS "${source}/debian/changelog")
        # Its first line: "ffmpeg (7:5.1.9-0+deb12u1) bookworm-security; urgency=medium".
        file(STRINGS "${source}/debian/changelog" entry LIMIT_COUNT 1)
        string(REGEX REPLACE "^([^ ]+) \\(([^)]+)\\).*" "\\1 \\2" entry "${entry}")
        set(origin "Debian's source package ${entry}")
    endif()
    set(${out} "${origin}" PARENT_SCOPE)
endfunction()
