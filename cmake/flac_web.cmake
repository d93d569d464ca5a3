# libFLAC for the page's WebAssembly build: Debian's source package `flac` (the version of the
# program's libflac-dev, which `make web` unpacks into build-web/flac with `apt-get source`), built
# by its own CMake files with everything but the C library turned off: no programs, no examples,
# no tests, no documents, no C++ library, no Ogg; and without the stack protector and
# _FORTIFY_SOURCE, which Emscripten's C library does not provide. Its headers are included as
# <FLAC/...>, as from the system's package.
set(FLAC_SOURCE_DIR "" CACHE PATH "The unpacked sources of flac (the folder that holds src/libFLAC/)")
if(NOT EXISTS "${FLAC_SOURCE_DIR}/include/FLAC/stream_encoder.h")
  message(FATAL_ERROR "The page needs libFLAC's sources: set FLAC_SOURCE_DIR to an unpacked flac "
                      "source package (make web does: apt-get source flac)")
endif()
enable_language(C)
foreach(off IN ITEMS BUILD_CXXLIBS BUILD_PROGRAMS BUILD_EXAMPLES BUILD_TESTING BUILD_DOCS WITH_OGG INSTALL_MANPAGES
                     WITH_STACK_PROTECTOR WITH_FORTIFY_SOURCE INSTALL_PKGCONFIG_MODULES INSTALL_CMAKE_CONFIG_MODULE BUILD_SHARED_LIBS)
  set(${off} OFF CACHE BOOL "Off in the page's libFLAC" FORCE)
endforeach()
# Only the library is built (EXCLUDE_FROM_ALL: what tonemill_core links), with its authors' own
# flags; not our code, so without our warnings as errors.
add_subdirectory("${FLAC_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/flac-build" EXCLUDE_FROM_ALL)
target_compile_options(FLAC PRIVATE -w)
# Its headers as a system's, held to none of our warnings (add_subdirectory's SYSTEM needs CMake 3.25).
get_target_property(FLAC_WEB_INCLUDES FLAC INTERFACE_INCLUDE_DIRECTORIES)
set_target_properties(FLAC PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${FLAC_WEB_INCLUDES}")
