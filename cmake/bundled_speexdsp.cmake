# speexdsp of our own: its echo canceller and preprocessor, compiled from the source tree
# VEXA_SPEEXDSP_SOURCE (by default the one scripts/install-deps fetches: Debian's) as floating
# point, on FFmpeg's vectorised FFT instead of its scalar one (src/audio/CMakeLists.txt builds
# it), and linked into the programs. Its licence and origin go into the package beside FFmpeg's.

set(VEXA_SPEEXDSP_SOURCE "" CACHE PATH "A speexdsp source tree (default: Debian's, fetched by scripts/install-deps)")
if(NOT VEXA_SPEEXDSP_SOURCE)
    vexa_fetched_source(VEXA_SPEEXDSP_SOURCE "${PROJECT_SOURCE_DIR}/.cache/speexdsp/source" speexdsp
        VEXA_SPEEXDSP_SOURCE)
endif()
set(dsp "${VEXA_SPEEXDSP_SOURCE}/libspeexdsp")
if(NOT EXISTS "${dsp}/mdf.c")
    message(FATAL_ERROR "${VEXA_SPEEXDSP_SOURCE} is no speexdsp source tree")
endif()

# The fuzz build's C is its C++'s compiler, which knows libFuzzer's flags.
if(VEXA_FUZZ AND NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER "${VEXA_FUZZ_CC}")
endif()
enable_language(C)

# What speexdsp's configure would write of its integer types.
set(VEXA_SPEEXDSP_TYPES "${CMAKE_BINARY_DIR}/speexdsp/include")
set(INCLUDE_STDINT "#include <stdint.h>")
set(SIZE16 int16_t)
set(USIZE16 uint16_t)
set(SIZE32 int32_t)
set(USIZE32 uint32_t)
configure_file("${VEXA_SPEEXDSP_SOURCE}/include/speex/speexdsp_config_types.h.in"
    "${VEXA_SPEEXDSP_TYPES}/speexdsp_config_types.h" @ONLY)

# What a package of ours carries of it.
file(STRINGS "${VEXA_SPEEXDSP_SOURCE}/configure.ac" version REGEX "^AC_INIT" LIMIT_COUNT 1)
# "AC_INIT([speexdsp],[1.2.1],[speex-dev@xiph.org])"
string(REGEX REPLACE "^AC_INIT\\(\\[speexdsp\\],\\[([^]]+)\\].*" "\\1" vexa_speexdsp_version
    "${version}")
vexa_source_origin(vexa_speexdsp_origin "${VEXA_SPEEXDSP_SOURCE}" speexdsp)
