# Run by "cmake --install" (and so by CPack): writes the systemd unit with the paths of the prefix
# being installed to, so the unit names the binary and the configuration where they really land.
# Expects UNIT_TEMPLATE, UNIT_BUILD_DIR, BIN_DIR and DOC_DIR (relative to the prefix); the prefix is
# the install's own, known only when it runs.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(KINDREL_BIN_DIR "${CMAKE_INSTALL_PREFIX}/${BIN_DIR}")
set(KINDREL_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${DOC_DIR}")
set(KINDREL_CONFIG_FILE "${sysconf}/kindrel/config.yaml")
configure_file("${UNIT_TEMPLATE}" "${UNIT_BUILD_DIR}/kindrel.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${UNIT_BUILD_DIR}/kindrel.service")
