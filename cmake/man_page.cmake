# Makes one manual page: the markdown PAGE, its "<!-- catalogue -->" line replaced by the region
# of CATALOGUE between the lines "<!-- catalogue -->" and "<!-- /catalogue -->" (when CATALOGUE
# exists), made troff by lowdown and compressed without a name or time in it.
# Run by the build: cmake -DPAGE=<.md> -DCATALOGUE=<.md> -DLOWDOWN=<lowdown> -DSOURCE=<text>
#   -DDATE=<text> -DOUTPUT=<.1.gz> -P man_page.cmake
set(begin_marker "<!-- catalogue -->\n")
set(end_marker "<!-- /catalogue -->")
file(READ "${PAGE}" page)
set(region "")
if(EXISTS "${CATALOGUE}")
    file(READ "${CATALOGUE}" text)
    string(FIND "${text}" "${begin_marker}" begin)
    string(FIND "${text}" "${end_marker}" end)
    if(begin LESS 0 OR end LESS begin)
        message(FATAL_ERROR "${CATALOGUE} has no region between ${begin_marker} and ${end_marker}")
    endif()
    string(LENGTH "${begin_marker}" length)
    math(EXPR begin "${begin} + ${length}")
    math(EXPR length "${end} - ${begin}")
    string(SUBSTRING "${text}" ${begin} ${length} region)
endif()
string(REPLACE "${begin_marker}" "${region}" page "${page}")

get_filename_component(name "${OUTPUT}" NAME_WLE)
set(work "${OUTPUT}.work")
file(WRITE "${work}/${name}.md" "${page}")
execute_process(COMMAND "${LOWDOWN}" -s -Tman --out-no-smarty -M "source=${SOURCE}" -M "date=${DATE}"
        -o "${work}/${name}" "${work}/${name}.md"
    RESULT_VARIABLE failed)
if(NOT failed)
    execute_process(COMMAND gzip -n -9 -c "${work}/${name}" OUTPUT_FILE "${OUTPUT}"
        RESULT_VARIABLE failed)
endif()
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "Could not make ${OUTPUT} from ${PAGE}")
endif()
file(REMOVE_RECURSE "${work}")
