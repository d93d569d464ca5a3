# liblhasa for the page's WebAssembly build: the library's C sources (Debian's source package
# `lhasa`, which `make web` unpacks into build-web/lhasa with `apt-get source`), compiled by emcc
# as a static library. Its public headers are included as <lhasa.h>, as from the system's package.
set(LHASA_SOURCE_DIR "" CACHE PATH "The unpacked sources of lhasa (the folder that holds lib/)")
if(NOT EXISTS "${LHASA_SOURCE_DIR}/lib/public/lhasa.h")
  message(FATAL_ERROR "The page needs liblhasa's sources: set LHASA_SOURCE_DIR to an unpacked lhasa "
                      "source package (make web does: apt-get source lhasa)")
endif()
enable_language(C)
# Every file the library's own Makefile.am builds; the decoders include their shared parts
# (bit_stream_reader.c, lh_new_decoder.c, tree_decode.c, pma_common.c) themselves.
set(LHASA_WEB_SOURCES crc16.c ext_header.c lha_arch_unix.c lha_arch_win32.c lha_decoder.c lha_endian.c
    lha_file_header.c lha_input_stream.c lha_basic_reader.c lha_reader.c macbinary.c null_decoder.c
    lh1_decoder.c lh5_decoder.c lh6_decoder.c lh7_decoder.c lhx_decoder.c lz5_decoder.c lzs_decoder.c
    pm1_decoder.c pm2_decoder.c)
list(TRANSFORM LHASA_WEB_SOURCES PREPEND "${LHASA_SOURCE_DIR}/lib/")
add_library(lhasa_web STATIC ${LHASA_WEB_SOURCES})
target_include_directories(lhasa_web PRIVATE "${LHASA_SOURCE_DIR}/lib")
target_include_directories(lhasa_web SYSTEM PUBLIC "${LHASA_SOURCE_DIR}/lib/public")
# Not our code: built as its authors build it, without our warnings as errors.
set_target_properties(lhasa_web PROPERTIES COMPILE_OPTIONS "-O2;-w")
