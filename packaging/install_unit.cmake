# Run by "cmake --install" (and so by CPack): writes the systemd unit with the paths of the prefix
# being installed to, so the unit names the binary and the configuration where they really land, and
# puts it in a folder systemd reads whatever the prefix: <prefix>/lib/systemd/system for /usr and
# /usr/local (both on systemd's unit path), /etc/systemd/system (the administrator's own units) for
# any other prefix. -DKINDREL_SYSTEMD_UNIT_DIR=... at configure time names another folder.
# Expects UNIT_TEMPLATE, UNIT_BUILD_DIR, BIN_DIR, DOC_DIR (relative to the prefix) and UNIT_DIR
# (empty unless chosen); the prefix is the install's own, known only when it runs.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
if(UNIT_DIR)
  set(unit_dir "${UNIT_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
else()
  set(unit_dir "/etc/systemd/system")
endif()
set(KINDREL_BIN_DIR "${CMAKE_INSTALL_PREFIX}/${BIN_DIR}")
set(KINDREL_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${DOC_DIR}")
set(KINDREL_CONFIG_FILE "${sysconf}/kindrel/config.yaml")
configure_file("${UNIT_TEMPLATE}" "${UNIT_BUILD_DIR}/kindrel.service" @ONLY)
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${UNIT_BUILD_DIR}/kindrel.service")
