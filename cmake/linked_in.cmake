# The libraries a desktop may lack are linked into the programs: utf8proc from its archive when the
# system has one (speexdsp is built with them: cmake/bundled_speexdsp.cmake). libpulse, which
# every desktop has and which follows its sound server's setup, and the C and C++ runtimes are
# taken from the system. (A static C++
# runtime built here would ask for glibc 2.36, which Ubuntu 22.04 lacks.)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# vexa_<name>: the archive of pkg-config package `module` when there is one, else its library.
function(vexa_linked_in name module prefix)
    add_library(vexa_${name} INTERFACE)
    find_library(VEXA_${prefix}_ARCHIVE NAMES lib${name}.a HINTS ${${prefix}_LIBRARY_DIRS})
    if(VEXA_${prefix}_ARCHIVE)
        target_include_directories(vexa_${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
        target_link_libraries(vexa_${name} INTERFACE ${VEXA_${prefix}_ARCHIVE} m)
    else()
        target_link_libraries(vexa_${name} INTERFACE PkgConfig::${prefix})
    endif()
endfunction()
vexa_linked_in(utf8proc libutf8proc UTF8PROC)
