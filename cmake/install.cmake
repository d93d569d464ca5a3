# The library an embedder installs, and the packages: included by CMakeLists.txt after the layers'
# libraries and the program.
#
# libtonemill.a and libtonemill.so hold the C API of include/tonemill.h with the core and the chip
# under it; nothing of the command line or of the file layer. `cmake --install` puts them beside the
# program, the manual page, the header, tonemill.pc and the CMake package (find_package(tonemill):
# tonemill::tonemill, tonemill::tonemill_static); CPack makes a .deb and a .tar.gz of the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# The C compiler tells which of the C++ compiler's own libraries a C program must add to link the
# static library; the install test builds its C programs with it too.
enable_language(C)

# The header's API version. Versions only add, so a program linked against an earlier one runs
# on every later library: the soname keeps the first version's number, and the file's name
# carries the version it implements (libtonemill.so.1 -> libtonemill.so.1.N for version N).
set(TONEMILL_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/tonemill.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TONEMILL_HEADER})
file(STRINGS ${TONEMILL_HEADER} TONEMILL_API_VERSION_LINE REGEX "^#define TONEMILL_API_VERSION [0-9]+( .*)?$")
string(REGEX REPLACE "^#define TONEMILL_API_VERSION ([0-9]+).*$" "\\1" TONEMILL_API_VERSION "${TONEMILL_API_VERSION_LINE}")
if(NOT TONEMILL_API_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "include/tonemill.h defines no TONEMILL_API_VERSION")
endif()
set(TONEMILL_SOVERSION 1)

# The objects once, for both libraries: position-independent, and hidden but for the declarations
# of tonemill.h. The chip keeps its own warnings, as in its layer's library.
add_library(tonemill_library_chip OBJECT ${TONEMILL_CHIP_SOURCES})
# The core plays .ay files on the Z80 machine: their objects come along.
add_library(tonemill_library_api OBJECT ${TONEMILL_Z80_SOURCES} ${TONEMILL_AY_SOURCES} ${TONEMILL_CORE_SOURCES}
                                        ${TONEMILL_API_SOURCES})
target_compile_options(tonemill_library_api PRIVATE ${TONEMILL_SOURCE_WARNINGS})
foreach(objects IN ITEMS tonemill_library_chip tonemill_library_api)
  target_include_directories(${objects} PRIVATE src include)
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endforeach()
set(TONEMILL_LIBRARY_OBJECTS $<TARGET_OBJECTS:tonemill_library_chip> $<TARGET_OBJECTS:tonemill_library_api>)
# The core's YM and VTX readers unpack through liblhasa, its FLAC encoder is libFLAC's: their
# headers for the objects, the libraries for both (the installed static one names them as -llhasa
# and -lFLAC, tonemill.pc as private requirements).
target_link_libraries(tonemill_library_api PRIVATE PkgConfig::LHASA PkgConfig::FLAC)

add_library(tonemill_shared SHARED ${TONEMILL_LIBRARY_OBJECTS})
set_target_properties(tonemill_shared PROPERTIES OUTPUT_NAME tonemill EXPORT_NAME tonemill
  SOVERSION ${TONEMILL_SOVERSION} VERSION ${TONEMILL_SOVERSION}.${TONEMILL_API_VERSION}.0
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/tonemill.map)
target_link_options(tonemill_shared PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/tonemill.map -Wl,--no-undefined)

target_link_libraries(tonemill_shared PRIVATE PkgConfig::LHASA PkgConfig::FLAC)

add_library(tonemill_static STATIC ${TONEMILL_LIBRARY_OBJECTS})
set_target_properties(tonemill_static PROPERTIES OUTPUT_NAME tonemill EXPORT_NAME tonemill_static)
target_link_libraries(tonemill_static INTERFACE $<BUILD_INTERFACE:PkgConfig::LHASA> $<INSTALL_INTERFACE:lhasa>
  $<BUILD_INTERFACE:PkgConfig::FLAC> $<INSTALL_INTERFACE:FLAC>)

# What a C program adds to link the static library: the C++ compiler's libraries that the C
# compiler does not link by itself (with GCC, -lstdc++ -lm).
set(TONEMILL_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM TONEMILL_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES TONEMILL_CXX_RUNTIME)
target_link_libraries(tonemill_static INTERFACE ${TONEMILL_CXX_RUNTIME})

foreach(library IN ITEMS tonemill_shared tonemill_static)
  target_include_directories(${library} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS tonemill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/tonemill.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TONEMILL_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tonemill_shared tonemill_static EXPORT tonemill_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(TONEMILL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tonemill)
install(EXPORT tonemill_targets NAMESPACE tonemill:: FILE tonemillTargets.cmake
  DESTINATION ${TONEMILL_CMAKE_DIR})
configure_package_config_file(cmake/tonemillConfig.cmake.in tonemillConfig.cmake
  INSTALL_DESTINATION ${TONEMILL_CMAKE_DIR})
write_basic_package_version_file(tonemillConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tonemillConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tonemillConfigVersion.cmake
  DESTINATION ${TONEMILL_CMAKE_DIR})

# tonemill.pc names the prefix it is installed under, which is known only when installing
# (`cmake --install --prefix`, a package's /usr): the rest is filled in now, the prefix then.
list(TRANSFORM TONEMILL_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE TONEMILL_PC_LIBS_PRIVATE)
list(JOIN TONEMILL_PC_LIBS_PRIVATE " " TONEMILL_PC_LIBS_PRIVATE)
set(TONEMILL_PC_VERSION ${PROJECT_VERSION})
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TONEMILL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TONEMILL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(TONEMILL_PC_PREFIX "@TONEMILL_PC_PREFIX@")
configure_file(tonemill.pc.in tonemill.pc.in @ONLY)
install(CODE "
  set(TONEMILL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/tonemill.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/tonemill.pc\" @ONLY)
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tonemill.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The install test (tests/install_test.sh): installs this build into a temporary prefix and builds
# examples/convert_file.c against it. Without pkg-config it reports itself skipped.
if(TONEMILL_TESTS)
  find_program(TONEMILL_PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT TONEMILL_PKG_CONFIG)
    set(TONEMILL_PKG_CONFIG pkg-config)
  endif()
  # The example's objects must carry the sanitizers of the library's.
  set(TONEMILL_EXAMPLE_FLAGS "")
  if(TONEMILL_SANITIZE)
    set(TONEMILL_EXAMPLE_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
  endif()
  add_test(NAME install
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
            ${CMAKE_COMMAND} ${CMAKE_C_COMPILER} ${TONEMILL_PKG_CONFIG} ${CMAKE_INSTALL_BINDIR}
            ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_MANDIR} "${TONEMILL_EXAMPLE_FLAGS}")
  set_tests_properties(install PROPERTIES SKIP_RETURN_CODE 77)
endif()
