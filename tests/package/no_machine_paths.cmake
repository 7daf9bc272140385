# The programs as built, debug information and all, name no folder of this machine: not the
# source tree, the build tree or the bundled FFmpeg's cache, as written or without symbolic links.
# A path in them would make a build elsewhere differ, and through the build id the stripped
# programs too.
# Run by CTest: cmake -DPROGRAMS=<a|b> -DPATHS=<a|b> -P no_machine_paths.cmake
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" PATHS "${PATHS}")
set(patterns "")
foreach(path IN LISTS PATHS)
    file(REAL_PATH "${path}" real)
    list(APPEND patterns -e "${path}" -e "${real}")
endforeach()
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND grep -a -o -F ${patterns} "${program}" OUTPUT_VARIABLE found)
    if(found)
        string(REPLACE "\n" ";" found "${found}")
        list(REMOVE_DUPLICATES found)
        list(REMOVE_ITEM found "")
        message(FATAL_ERROR "${program} names folders of this machine: ${found}")
    endif()
endforeach()
