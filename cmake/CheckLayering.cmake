# Fails when a file of FOLDER includes a file of a folder not in ALLOWED
# (comma-separated folder paths, each with its subfolders; "Platform" allows
# every Platform folder).
# Run by larkspan_check_layering(): cmake -DROOT=... -DFOLDER=... -DTARGET=...
# -DALLOWED=... -DSTAMP=... -P CheckLayering.cmake
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB_RECURSE files ${ROOT}/${FOLDER}/*.h ${ROOT}/${FOLDER}/*.cpp)
list(SORT files)
set(errors "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(Platform|Orvane|Vardelle|tests)/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    get_filename_component(included_folder ${included} DIRECTORY)
    set(ok FALSE)
    foreach(prefix ${allowed})
      string(FIND "${included_folder}/" "${prefix}/" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      string(APPEND errors "  ${shown}: includes ${included}, but ${TARGET} (${FOLDER}) does not link the target of ${included_folder}\n")
    endif()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "Include across folders that ${FOLDER}/CMakeLists.txt does not declare:\n${errors}"
          "Link the folder (LIBS, or target_link_libraries for a Vardelle folder) if it comes before this "
          "one in its order list (CMakeLists.txt); otherwise move the code to the folder it belongs to, or "
          "reach it through an interface declared in a lower folder.")
endif()
file(WRITE ${STAMP} "")
