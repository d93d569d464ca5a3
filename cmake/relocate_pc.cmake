# Run by CPack once it has installed a package's files in its staging folder, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS). An archive is unpacked anywhere, so the tonemill.pc inside it finds
# its prefix from its own folder; a .deb keeps the fixed /usr it was written with.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(pc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_TONEMILL_PC_FILE}")
  file(READ "${pc}" text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=\${pcfiledir}/${CPACK_TONEMILL_PC_TO_PREFIX}" text "${text}")
  file(WRITE "${pc}" "${text}")
endif()
