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
  ${_web_out}/tex-svg-full.js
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
# Each page has one inline script (the protocol and the page's own code);
# its Content-Security-Policy allows that script by its SHA-256 and no other
# inline script, so markup that reaches a page can never run code.
function(_klp_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 6 group)
    string(LENGTH "${group}" group_length)
    math(EXPR bytes "${group_length} / 2")
    # Pad the last group to three bytes; its missing characters become "=".
    while(group_length LESS 6)
      string(APPEND group "00")
      math(EXPR group_length "${group_length} + 2")
    endwhile()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(READ ${_web_source}/page-protocol.js KLP_PAGE_PROTOCOL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_web_source}/page-protocol.js)
foreach(page web ace table simple_table mathjax chart)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_web_source}/${page}.html.in)
  file(READ ${_web_source}/${page}.html.in _text)
  string(CONFIGURE "${_text}" _text @ONLY)
  if(NOT _text MATCHES "<script>(.*)</script>")
    message(FATAL_ERROR "${page}.html.in has no inline script")
  endif()
  string(SHA256 _hex "${CMAKE_MATCH_1}")
  _klp_hex_to_base64(${_hex} _hash)
  string(REPLACE "KLP_SCRIPT_HASH" "sha256-${_hash}" _text "${_text}")
  set(_old "")
  if(EXISTS ${_web_out}/${page}.html)
    file(READ ${_web_out}/${page}.html _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE ${_web_out}/${page}.html "${_text}")
  endif()
endforeach()
