# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the package carries the version the binary reports with
# --version (the project's version and the commit, see cmake/version.cmake), read from the header the
# build wrote, so a package built after a new commit names that commit.
if(EXISTS "@KINDREL_VERSION_HEADER@")
  file(STRINGS "@KINDREL_VERSION_HEADER@" line REGEX "kVersion = \"")
  string(REGEX REPLACE ".*kVersion = \"([^\"]*)\".*" "\\1" built_version "${line}")
  if(built_version)
    set(CPACK_PACKAGE_VERSION "${built_version}")
    set(CPACK_DEBIAN_PACKAGE_VERSION "${built_version}")
  endif()
endif()
