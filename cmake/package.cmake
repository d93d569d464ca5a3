# The packages (`make package`, or cpack in a build directory): a .deb and a .tar.gz, each holding
# what `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME tonemill)
set(CPACK_PACKAGE_VENDOR "the tonemill developers")
set(CPACK_PACKAGE_CONTACT "the tonemill developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AY-3-8910 and YM2149 music (PSG, YM, VTX, AY) to WAV or FLAC: the converter and its C library")
set(CPACK_PACKAGE_DESCRIPTION "tonemill replays a sound-chip register recording (a PSG file of the \
ZX Spectrum 128K or Pentagon-128, a YM file, raw or in its LHA archive, or a VTX file) through its \
own model of the AY-3-8910/8912 or YM2149 sound chip, or runs an AY file's Z80 code on a model of \
the Spectrum or the CPC, and writes a WAV file, always the same bytes for the same input, or a FLAC \
file of the same samples tagged with the recording's title and author. The package holds the \
program, its manual page, and the C library (shared and \
static, with tonemill.h, tonemill.pc and a CMake package) that converts and plays recordings held \
in memory and renders the chip as a stream.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The dependencies are worked out by dpkg-shlibdeps from the libraries the program and
# libtonemill.so link: liblhasa0 for the YM and VTX archives, libflac12 for FLAC outputs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against this version runs on every later one: the API only grows.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The archive's tonemill.pc is made relocatable (cmake/relocate_pc.cmake).
set(CPACK_TONEMILL_PC_FILE ${CMAKE_INSTALL_LIBDIR}/pkgconfig/tonemill.pc)
file(RELATIVE_PATH CPACK_TONEMILL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" CPACK_TONEMILL_PC_TO_PREFIX "${CPACK_TONEMILL_PC_TO_PREFIX}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/relocate_pc.cmake)
include(CPack)
