# No path of this machine in what is compiled (file names in the code, debug information), so two
# trees of one commit, wherever they lie, build the same bytes: the source and build trees become
# ".", the bundled FFmpeg's headers "ffmpeg", speexdsp's source "speexdsp". Each map is given as
# written and without symbolic links, the way the compiler sees its working folder. Of two maps that match, the compiler takes
# the one given last: the longer (deeper) ones go last.
set(maps "")
foreach(pair IN ITEMS "${PROJECT_SOURCE_DIR}|." "${CMAKE_BINARY_DIR}|." "${VEXA_FFMPEG_PREFIX}|ffmpeg"
        "${VEXA_SPEEXDSP_SOURCE}|speexdsp")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 path)
    list(GET pair 1 to)
    file(REAL_PATH "${path}" real)
    foreach(from IN ITEMS "${path}" "${real}")
        string(LENGTH "${from}" length)
        string(LENGTH "0000${length}" digits)
        math(EXPR cut "${digits} - 5")
        string(SUBSTRING "0000${length}" ${cut} 5 length)
        list(APPEND maps "${length}|${from}=${to}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES maps)
list(SORT maps)
foreach(map IN LISTS maps)
    string(REGEX REPLACE "^[0-9]+\\|" "" map "${map}")
    add_compile_options(-ffile-prefix-map=${map})
endforeach()

# The release's time in `format` (string(TIMESTAMP)'s), for the texts that carry a date: the
# build's own time would make every build differ.
function(vexa_release_date out format)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(saved "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${vexa_release_time})
    string(TIMESTAMP date "${format}" UTC)
    if(DEFINED saved)
        set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    set(${out} "${date}" PARENT_SCOPE)
endfunction()
