# The third-party scripts of the web templates come from npm packages pinned by
# package-lock.json beside this file, installed into the build tree at build
# time; none is kept in the source tree. Defines ORVANE_BUILD_RESOURCES (the
# build tree's share of the framework's resources) and the target
# OrvaneWebScripts that fills it with the scripts; the pages are made there
# at configure time.
find_program(NPM_PROGRAM npm)
if(NOT NPM_PROGRAM)
  message(FATAL_ERROR "npm is needed to install the web templates' scripts (tools/install-deps.sh installs it)")
endif()

set(_web_source ${PROJECT_SOURCE_DIR}/Orvane/Resources/web)
set(ORVANE_BUILD_RESOURCES ${PROJECT_BINARY_DIR}/Orvane/Resources)
set(_web_out ${ORVANE_BUILD_RESOURCES}/web)
set(_web_outputs
  ${_web_out}/jquery.min.js
  ${_web_out}/undomanager.js
  ${_web_out}/jquery.finger.js
  ${_web_out}/chart.bundle.min.js
  ${_web_out}/src-noconflict.zip
  ${_web_out}/jexcel.zip)

add_custom_command(
  OUTPUT ${_web_outputs}
  COMMAND ${CMAKE_COMMAND} -DNPM=${NPM_PROGRAM} -DSOURCE=${_web_source}
          -DWORK=${PROJECT_BINARY_DIR}/Orvane/npm -DOUT=${_web_out}
          -P ${_web_source}/InstallWebScripts.cmake
  DEPENDS ${_web_source}/package.json ${_web_source}/package-lock.json ${_web_source}/InstallWebScripts.cmake
  COMMENT "Installing the web templates' scripts (npm ci)"
  VERBATIM)
add_custom_target(OrvaneWebScripts DEPENDS ${_web_outputs})

# The pages: each template gets the shared page protocol at build time, so
# the source tree keeps one copy of it. Only the built pages are resources.
file(READ ${_web_source}/page-protocol.js KLP_PAGE_PROTOCOL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_web_source}/page-protocol.js)
foreach(page web ace table simple_table mathjax chart)
  configure_file(${_web_source}/${page}.html.in ${_web_out}/${page}.html @ONLY)
endforeach()
