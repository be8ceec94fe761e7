# Run at build time (cmake -P): writes OUT with the version of the sources in SOURCE_DIR, so a new
# commit shows in the binary without re-configuring. The version is `git describe` of the nearest
# tag when there is one, else the project's version followed by "+g" and the commit; without git,
# the project's version alone. The file is rewritten only when the text changes, so nothing is
# recompiled needlessly.
set(version "${PROJECT_VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --dirty --match "v[0-9]*"
    OUTPUT_VARIABLE described RESULT_VARIABLE described_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(described_status EQUAL 0)
    string(REGEX REPLACE "^v" "" version "${described}")
  else()
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty
      OUTPUT_VARIABLE commit RESULT_VARIABLE commit_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_status EQUAL 0)
      set(version "${PROJECT_VERSION}+g${commit}")
    endif()
  endif()
endif()
set(text "#pragma once\n\n// Written by the build; do not edit.\n\nnamespace kindrel {\ninline constexpr const char* kVersion = \"${version}\";\n}  // namespace kindrel\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
