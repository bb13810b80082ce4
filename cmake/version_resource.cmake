# Every Windows program carries the version resource: FileVersion is the
# project's version, the names are the program's own.
function(quelbrix_version_resource target description)
  set(QUELBRIX_RC_NAME ${target})
  set(QUELBRIX_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
