# FFmpeg of our own: what the programs use and nothing else (the AAC encoder, the decoders an
# .m4a holds, the MP4 muxer and demuxer, libswresample, libavutil), LGPL, without network,
# devices, hardware acceleration or external libraries, linked statically. Built once from the
# source tree or tarball VEXA_FFMPEG_SOURCE (by default the one scripts/install-deps fetches:
# Debian's, with its security fixes) into VEXA_FFMPEG_CACHE, which every build tree shares.

set(VEXA_FFMPEG_CACHE "${PROJECT_SOURCE_DIR}/.cache/ffmpeg" CACHE PATH
    "Where the FFmpeg builds are kept, shared by every build tree")
set(VEXA_FFMPEG_SOURCE "" CACHE PATH "An FFmpeg source tree or tarball (default: Debian's, fetched by scripts/install-deps)")

if(NOT VEXA_FFMPEG_SOURCE)
    vexa_fetched_source(VEXA_FFMPEG_SOURCE "${VEXA_FFMPEG_CACHE}/source" ffmpeg VEXA_FFMPEG_SOURCE)
endif()

set(vexa_ffmpeg_decoders aac alac pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_s32le pcm_s32be
    pcm_f32le pcm_f32be pcm_f64le pcm_f64be pcm_u8 pcm_s8)
list(JOIN vexa_ffmpeg_decoders "," vexa_ffmpeg_decoders)
set(vexa_ffmpeg_options
    --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network
    --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
    --enable-encoder=aac --enable-decoder=${vexa_ffmpeg_decoders}
    --enable-muxer=ipod --enable-demuxer=mov --enable-swresample
    --enable-pic --disable-shared --enable-static)
# The fuzz build's own FFmpeg: compiled by the fuzz targets' compiler with their sanitizers and
# libFuzzer's coverage, so that a fault inside FFmpeg is caught where it happens and libFuzzer
# follows FFmpeg's branches as well as ours.
if(VEXA_FUZZ)
    set(vexa_fuzz_flags -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g)
    list(JOIN vexa_fuzz_flags " " vexa_fuzz_flags)
    list(APPEND vexa_ffmpeg_options --cc=${VEXA_FUZZ_CC} --optflags=-O1
        "--extra-cflags=${vexa_fuzz_flags}" --extra-ldflags=-fsanitize=address,undefined)
endif()

# Paths of this machine stay out of what is compiled (file names, debug information), so the
# programs are the same bytes wherever the source and the cache lie. Given to make, not to
# configure, which would record them in the library's configuration text.
set(vexa_ffmpeg_make_flags "ECFLAGS=-ffile-prefix-map=<source>=ffmpeg -ffile-prefix-map=<build>=ffmpeg")

# One build for each source, set of options and make flags.
file(TIMESTAMP "${VEXA_FFMPEG_SOURCE}" source_time "%s" UTC)
string(SHA1 vexa_ffmpeg_key
    "${VEXA_FFMPEG_SOURCE};${source_time};${vexa_ffmpeg_options};${vexa_ffmpeg_make_flags}")
string(SUBSTRING "${vexa_ffmpeg_key}" 0 12 vexa_ffmpeg_key)
set(VEXA_FFMPEG_PREFIX "${VEXA_FFMPEG_CACHE}/${vexa_ffmpeg_key}")

function(vexa_build_ffmpeg prefix)
    set(work "${prefix}.work")
    file(REMOVE_RECURSE "${work}" "${prefix}")
    file(MAKE_DIRECTORY "${work}/build")
    set(source "${VEXA_FFMPEG_SOURCE}")
    if(NOT IS_DIRECTORY "${source}")
        file(ARCHIVE_EXTRACT INPUT "${source}" DESTINATION "${work}/source")
        file(GLOB source LIST_DIRECTORIES true "${work}/source/*")
    endif()
    # The compiler sees the paths without symbolic links: so must the maps of make's flags.
    file(REAL_PATH "${source}" source)
    file(REAL_PATH "${work}" work)
    message(STATUS "Building FFmpeg from ${source} into ${prefix}")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    foreach(step IN ITEMS configure make)
        if(step STREQUAL "configure")
            set(command "${source}/configure" "--prefix=${prefix}" ${vexa_ffmpeg_options})
        else()
            string(REPLACE "<source>" "${source}" flags "${vexa_ffmpeg_make_flags}")
            string(REPLACE "<build>" "${work}/build" flags "${flags}")
            set(command make -j${cores} "${flags}" install)
        endif()
        execute_process(COMMAND ${command} WORKING_DIRECTORY "${work}/build"
            RESULT_VARIABLE failed OUTPUT_FILE "${work}/${step}.log" ERROR_FILE "${work}/${step}.log")
        if(failed)
            message(FATAL_ERROR "FFmpeg's ${step} failed; see ${work}/${step}.log")
        endif()
    endforeach()
    # What a package of ours must carry of it.
    set(notices "${prefix}/share/notices")
    file(COPY "${source}/COPYING.LGPLv2.1" "${source}/VERSION" DESTINATION "${notices}")
    vexa_source_origin(origin "${source}" FFmpeg)
    file(WRITE "${notices}/ORIGIN" "${origin}")
    file(REMOVE_RECURSE "${work}")
endfunction()

file(MAKE_DIRECTORY "${VEXA_FFMPEG_CACHE}")
file(LOCK "${VEXA_FFMPEG_CACHE}/.lock" GUARD FILE)
if(NOT EXISTS "${VEXA_FFMPEG_PREFIX}/share/notices/ORIGIN")
    vexa_build_ffmpeg("${VEXA_FFMPEG_PREFIX}")
endif()
file(LOCK "${VEXA_FFMPEG_CACHE}/.lock" RELEASE)

# In the order a static link needs them.
add_library(vexa_ffmpeg INTERFACE)
target_include_directories(vexa_ffmpeg SYSTEM INTERFACE "${VEXA_FFMPEG_PREFIX}/include")
foreach(library IN ITEMS avformat avcodec swresample avutil)
    target_link_libraries(vexa_ffmpeg INTERFACE "${VEXA_FFMPEG_PREFIX}/lib/lib${library}.a")
endforeach()
target_link_libraries(vexa_ffmpeg INTERFACE m Threads::Threads)
