# Installs the desktop entry with Exec naming the installed program by its
# full path. Run by `cmake --install` with LARKSPAN_ENTRY_SOURCE (the entry
# in the sources), LARKSPAN_ENTRY_WORK (a folder of the build tree),
# LARKSPAN_PROGRAM and LARKSPAN_APPLICATIONS (relative to the prefix) set.
set(_program "${CMAKE_INSTALL_PREFIX}/${LARKSPAN_PROGRAM}")
# The Exec key reserves some characters: a path holding one is quoted, with
# the four that stay special inside quotes escaped.
if(_program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\\\\\" _program "${_program}")
  string(REPLACE "\"" "\\\\\"" _program "${_program}")
  string(REPLACE "`" "\\\\`" _program "${_program}")
  string(REPLACE "$" "\\\\$" _program "${_program}")
  set(_program "\"${_program}\"")
endif()
file(READ "${LARKSPAN_ENTRY_SOURCE}" _entry)
string(REGEX REPLACE "\nExec=[^ \n]+" "\nExec=${_program}" _entry "${_entry}")
file(MAKE_DIRECTORY "${LARKSPAN_ENTRY_WORK}")
file(WRITE "${LARKSPAN_ENTRY_WORK}/larkspan.desktop" "${_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LARKSPAN_APPLICATIONS}" TYPE FILE
     FILES "${LARKSPAN_ENTRY_WORK}/larkspan.desktop")
