# Build helpers shared by every folder.

# This folder: the layering check's script lives beside this file.
set(LARKSPAN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# ccache, keyed on paths relative to the source tree so that a clone in
# another folder hits the same cache entries.
function(larkspan_use_ccache)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM} PARENT_SCOPE)
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER} PARENT_SCOPE)
  endif()
endfunction()

# Links with lld when the compiler can drive it: the debug executables and
# libraries link several times faster than with the default linker.
# LARKSPAN_LINKER=default keeps the toolchain's own.
function(larkspan_use_fast_linker)
  set(LARKSPAN_LINKER lld CACHE STRING "Linker for -fuse-ld (lld, gold, default)")
  if(LARKSPAN_LINKER STREQUAL "default")
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${LARKSPAN_LINKER} LARKSPAN_HAVE_LINKER_${LARKSPAN_LINKER})
  if(LARKSPAN_HAVE_LINKER_${LARKSPAN_LINKER})
    add_link_options(-fuse-ld=${LARKSPAN_LINKER})
    # GCC splits optimised functions into hot and cold parts and describes
    # an empty cold part by a zero-length unwind entry. lld (14, ours) may
    # list that entry in .eh_frame_hdr in place of the function that starts
    # at the same address, so an exception thrown there finds no handler
    # and ends the program. Without the split there are no such entries
    # (tests/Vardelle/ExternalControl/UnwindTableTest.cpp checks). Unoptimised
    # builds never split, and keep their compile commands.
    if(LARKSPAN_LINKER STREQUAL "lld" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options($<$<NOT:$<CONFIG:Debug>>:-fno-reorder-blocks-and-partition>)
    endif()
  else()
    message(STATUS "Linker ${LARKSPAN_LINKER} not found; using the default one")
  endif()
endfunction()

# add_subdirectory() for each listed folder that exists; lets a folder tree
# grow area by area without touching its parent.
macro(larkspan_add_existing_subdirs)
  foreach(_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endmacro()

# add_subdirectory() for each listed folder that exists, as above, and puts
# the library it defines, named <prefix><folder>, under the layering check
# (larkspan_register_folder); the libraries of Vardelle are plain static
# libraries, whatever the folder's CMakeLists.txt calls to make them.
function(larkspan_add_folder_libraries prefix)
  file(RELATIVE_PATH parent ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      if(NOT TARGET ${prefix}${dir})
        message(FATAL_ERROR "${parent}/${dir}/CMakeLists.txt defines no library ${prefix}${dir}")
      endif()
      larkspan_register_folder(${prefix}${dir} ${parent}/${dir})
    endif()
  endforeach()
endfunction()

# An object library for one source folder of a shared library (Platform,
# Orvane); a folder of headers alone is an interface library. Includes are
# qualified from the repository root. LIBS declares the folders this one may
# include: larkspan_check_layering() holds every registered folder to it.
function(larkspan_object_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} OBJECT ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  larkspan_register_folder(${name} ${folder})
endfunction()

# A module of the platform layer that libPlatform loads when it is first
# needed, so that the libraries it links stay out of the start. It lies
# beside libPlatform, where the platform looks for it; installed, it finds
# libPlatform beside itself.
function(larkspan_platform_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Platform
    INSTALL_RPATH "$ORIGIN")
endfunction()

# Puts the target of one source folder (a path from the repository root)
# under larkspan_check_layering(): the folders it links directly are the
# ones it may include. Folders register in their order list's order, each
# after every folder it links.
function(larkspan_register_folder name folder)
  set_property(TARGET ${name} PROPERTY LARKSPAN_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY LARKSPAN_FOLDER_TARGETS ${name})
endfunction()

# Makes the build fail on an include across folders that the including folder
# has not declared. Every registered folder (larkspan_register_folder) may
# include its own files (subfolders too) and those of the folders it links
# directly (a link to the whole Platform or Orvane library allows each of its
# folders); any other include of Platform/, Orvane/, Vardelle/ or tests/ is an
# error. The checks run before any registered folder compiles, a folder's
# check again whenever one of its files changes. Configuring fails first
# when a folder links one that comes after it in its order list, or links the
# whole library it is part of: the lists stay the order of the real links,
# and the links stay free of cycles. Call once, after every folder has been
# added.
function(larkspan_check_layering)
  get_property(targets GLOBAL PROPERTY LARKSPAN_FOLDER_TARGETS)
  set(stamps)
  set(earlier)
  set(order_errors)
  foreach(name ${targets})
    get_target_property(folder ${name} LARKSPAN_FOLDER)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${name} LINK_LIBRARIES)
    endif()
    set(allowed ${folder})
    foreach(link ${links})
      if(link STREQUAL "Platform" OR link STREQUAL "Orvane")
        list(APPEND allowed ${link})
        string(FIND "${folder}/" "${link}/" at)
        if(at EQUAL 0)
          string(APPEND order_errors "  ${folder} links the whole ${link} library it is part of\n")
        endif()
      elseif(TARGET ${link})
        get_target_property(link_folder ${link} LARKSPAN_FOLDER)
        if(link_folder)
          list(APPEND allowed ${link_folder})
          if(NOT link IN_LIST earlier)
            string(APPEND order_errors "  ${folder} links ${link_folder}, which comes after it\n")
          endif()
        endif()
      endif()
    endforeach()
    list(APPEND earlier ${name})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    set(stamp ${PROJECT_BINARY_DIR}/layering/${name}.stamp)
    string(REPLACE ";" "," allowed_arg "${allowed}")
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFOLDER=${folder} -DTARGET=${name}
              -DALLOWED=${allowed_arg} -DSTAMP=${stamp} -P ${LARKSPAN_CMAKE_DIR}/CheckLayering.cmake
      DEPENDS ${files} ${LARKSPAN_CMAKE_DIR}/CheckLayering.cmake
      COMMENT "Checking the includes of ${folder}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  if(order_errors)
    message(FATAL_ERROR "Links against the folder order (PLATFORM_AREAS, ORVANE_FOLDERS, "
            "VARDELLE_FOLDERS in CMakeLists.txt):\n${order_errors}"
            "A folder links only folders listed before it: move it after them, or move "
            "the code that needs the later folder up to where it belongs.")
  endif()
  # One target for all: a folder of headers alone builds nothing that could
  # wait for its own check.
  add_custom_target(layering ALL DEPENDS ${stamps})
  foreach(name ${targets})
    get_target_property(type ${name} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${name} layering)
    endif()
  endforeach()
endfunction()

# A target "header-check" that compiles every header of every registered
# folder on its own, in a file that includes nothing else: a header that
# leans on what its includer happened to include first fails here, even
# though the unity build, which puts several files into one, hides it. Each
# header is compiled with its folder's own dependencies (a subfolder that is
# not a folder of its own belongs to the folder above it). Not part of "all":
# tools/check-headers.sh builds it. Call once, after every folder has been
# added.
function(larkspan_add_header_check)
  get_property(targets GLOBAL PROPERTY LARKSPAN_FOLDER_TARGETS)
  set(folders)
  foreach(name ${targets})
    get_target_property(folder ${name} LARKSPAN_FOLDER)
    list(APPEND folders ${folder})
  endforeach()
  set(checks)
  foreach(name ${targets})
    get_target_property(folder ${name} LARKSPAN_FOLDER)
    get_target_property(type ${name} TYPE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    # A header that another header of its directory includes before any
    # other code is compiled on its own there, with the same settings: it
    # needs no stub of its own.
    set(covered)
    foreach(header ${headers})
      file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines LIMIT_COUNT 60)
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(//.*)?$" OR line MATCHES "^#pragma once")
          continue()
        endif()
        if(line MATCHES "^#include \"([^\"]+)\"")
          cmake_path(GET header PARENT_PATH dir)
          cmake_path(GET CMAKE_MATCH_1 PARENT_PATH included_dir)
          if(dir STREQUAL included_dir)
            list(APPEND covered ${CMAKE_MATCH_1})
          endif()
        endif()
        break()
      endforeach()
    endforeach()
    set(stubs)
    foreach(header ${headers})
      if(header IN_LIST covered)
        continue()
      endif()
      # The header belongs to the deepest registered folder above it.
      set(owner "")
      foreach(candidate ${folders})
        string(FIND "${header}" "${candidate}/" at)
        string(LENGTH "${candidate}" length)
        string(LENGTH "${owner}" owner_length)
        if(at EQUAL 0 AND length GREATER owner_length)
          set(owner ${candidate})
        endif()
      endforeach()
      if(NOT owner STREQUAL folder)
        continue()
      endif()
      set(stub ${PROJECT_BINARY_DIR}/header-check/${header}.cpp)
      set(text "#include \"${header}\"\n")
      if(EXISTS ${stub})
        file(READ ${stub} old)
      else()
        set(old "")
      endif()
      if(NOT old STREQUAL text)
        file(WRITE ${stub} "${text}")
      endif()
      list(APPEND stubs ${stub})
    endforeach()
    if(NOT stubs)
      continue()
    endif()
    # The folder's own compile settings, with what its links bring: read
    # through its properties, since imported targets such as Qt's are seen
    # only in the folder that found them.
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(prefix INTERFACE_)
    else()
      set(prefix "")
    endif()
    add_library(${name}_headers OBJECT EXCLUDE_FROM_ALL ${stubs})
    set_target_properties(${name}_headers PROPERTIES UNITY_BUILD OFF)
    target_include_directories(${name}_headers PRIVATE ${PROJECT_SOURCE_DIR})
    target_include_directories(${name}_headers SYSTEM PRIVATE
      $<TARGET_PROPERTY:${name},${prefix}INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name}_headers PRIVATE $<TARGET_PROPERTY:${name},${prefix}COMPILE_DEFINITIONS>)
    target_compile_options(${name}_headers PRIVATE $<TARGET_PROPERTY:${name},${prefix}COMPILE_OPTIONS>)
    list(APPEND checks ${name}_headers)
  endforeach()
  add_custom_target(header-check DEPENDS ${checks})
endfunction()

# Seconds one test may run. A test's own TIMEOUT wins over ctest --timeout,
# so the sanitized build, several times slower, sets the longer limit here.
if(LARKSPAN_SANITIZE)
  set(LARKSPAN_TEST_TIMEOUT 900)
else()
  set(LARKSPAN_TEST_TIMEOUT 300)
endif()

# One GoogleTest executable per source folder. ctest runs it once per test
# suite (TestSuites.cmake): a test program's start costs more than most of
# its tests. The ctest names are the folder path, dots for slashes, and the
# suite ("Platform.Foundation.RangeTest"; `ctest -R '^Platform\.Foundation\.'`
# runs the folder); a suite's output names each failing test. One test alone:
# the program with --gtest_filter=RangeTest.CappingToALength.
#
# PROCESS_PER_TEST <Suite>...: these suites run one process per test, named
# "<folder>.<Suite>.<Test>", for tests that need a fresh process.
#
# Folders whose tests open windows pass X11: their tests run a second time on
# the X server named by DISPLAY (tools/test.sh starts Xvfb when none is set),
# named "<folder>.X11.…" and labelled x11 (`ctest -LE x11` leaves them out).
# Offscreen paints through another road and has hidden crashes users hit.
# NAME makes a second executable for the folder (test_<folder>_<NAME>), for
# tests that need settings of their own such as SERIAL.
#
# OWN_DISPLAY: each X11 suite of the executable gets an X server of its own
# (tools/own-display.sh), for tests that put something on the clipboard and
# read it back, that need their window to stay the active one, or that read
# their window's pixels back from the screen: on a shared server another
# test can take the clipboard between the two, activate a window of its
# own, or cover theirs.
option(LARKSPAN_TEST_X11 "Run the window tests on an X server too" ON)
set(LARKSPAN_TEST_EXCLUDE "" CACHE STRING
  "Tests that ctest leaves out, as GoogleTest patterns (Suite.Test*:Other.*)")
function(larkspan_add_test folder)
  cmake_parse_arguments(T "X11;SERIAL;OWN_DISPLAY" "NAME" "SOURCES;LIBS;LABELS;PROCESS_PER_TEST" ${ARGN})
  string(REPLACE "/" "." prefix "${folder}")
  string(REPLACE "/" "_" exe "${folder}")
  set(exe "test_${exe}")
  if(T_NAME)
    set(exe "${exe}_${T_NAME}")
  endif()
  add_executable(${exe} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/Support/CrashBacktrace.cpp
    ${PROJECT_SOURCE_DIR}/tests/Support/PrivateUserFolders.cpp)
  # Compiled once for every program, outside their unity batches.
  if(NOT TARGET larkspan_test_run_support)
    add_library(larkspan_test_run_support OBJECT ${PROJECT_SOURCE_DIR}/tests/Support/SkippedRunNotice.cpp)
    target_link_libraries(larkspan_test_run_support PRIVATE GTest::gtest)
  endif()
  target_link_libraries(${exe} PRIVATE larkspan_test_run_support)
  if(T_OWN_DISPLAY)
    # ctest runs the tests (and lists them) through the emulator; the
    # script only steps in for the X11 runs.
    set_target_properties(${exe} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tools/own-display.sh")
  endif()
  set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE ${LARKSPAN_TEST_UNITY_BATCH})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} Platform Qt6::Core GTest::gtest_main GTest::gmock)
  target_compile_options(${exe} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/Support/QtPrinters.h)
  target_compile_definitions(${exe} PRIVATE
    LARKSPAN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Each run of the tests (offscreen; on X) is a pair of variables in the
  # generated ctest file: its names' prefix and the rest of its
  # set_tests_properties() call. LABELS: ctest labels of every test of the
  # executable (`ctest -L name`). SERIAL: the X server runs these alone, for
  # tests that move the real pointer across the screen, where another
  # test's window would be in the way.
  string(JOIN ";" offscreen_labels ${T_LABELS})
  string(CONCAT runs "set(offscreen_PREFIX [==[${prefix}.]==])\n"
         "set(offscreen_PROPERTIES [==[ENVIRONMENT QT_QPA_PLATFORM=offscreen")
  if(offscreen_labels)
    string(APPEND runs " LABELS \"${offscreen_labels}\"")
  endif()
  string(APPEND runs "]==])\n")
  set(run_names offscreen)
  if(T_X11 AND LARKSPAN_TEST_X11)
    string(JOIN ";" x11_labels x11 ${T_LABELS})
    string(APPEND runs "set(x11_PREFIX [==[${prefix}.X11.]==])\n"
           "set(x11_PROPERTIES [==[ENVIRONMENT QT_QPA_PLATFORM=xcb LABELS \"${x11_labels}\"")
    if(T_SERIAL)
      string(APPEND runs " RUN_SERIAL TRUE")
    endif()
    string(APPEND runs "]==])\n")
    list(APPEND run_names x11)
  endif()
  larkspan_discover_test_suites(${exe} "${runs}" "${run_names}" "${T_PROCESS_PER_TEST}")
endfunction()

# Registers the tests of test program `exe` with ctest, listed just before
# ctest runs them whenever the program is newer than its list (as CMake's
# gtest_discover_tests does in its PRE_TEST mode), one entry per suite.
# `runs` is CMake code that sets <run>_PREFIX and <run>_PROPERTIES for each
# run named in `run_names`; `split_suites` names the suites that run one
# process per test ("*": all).
function(larkspan_discover_test_suites exe runs run_names split_suites)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${exe}")
  set(tests_file "${base}_suites.cmake")
  set(exe_file "$<TARGET_FILE:${exe}>")
  get_property(executor TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR)
  set(script "${LARKSPAN_CMAKE_DIR}/TestSuites.cmake")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
    "if(EXISTS \"${exe_file}\")
  if(NOT EXISTS \"${tests_file}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"${exe_file}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"${script}\")
    include(\"${script}\")
${runs}    larkspan_write_suite_tests(
      EXECUTABLE [==[${exe_file}]==]
      EXECUTOR [==[${executor}]==]
      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      CTEST_FILE [==[${tests_file}]==]
      DISCOVERY_TIMEOUT 60
      TIMEOUT ${LARKSPAN_TEST_TIMEOUT}
      EXCLUDE [==[${LARKSPAN_TEST_EXCLUDE}]==]
      RUNS ${run_names}
      SPLIT_SUITES [==[${split_suites}]==])
  endif()
  include(\"${tests_file}\")
else()
  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# One Google Benchmark program.
function(larkspan_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${LARKSPAN_TEST_UNITY_BATCH})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# Files compiled on their own in a unity build: each declares a name at file
# scope (in an anonymous namespace, static, or brought in by a using
# declaration or directive) that another file of its target declares
# otherwise. Inside
# one batch the two would collide, or worse, a call could quietly pick the
# other file's overload. Add a file here (or rename the name) when a batch
# fails with a "conflicting declaration", "redefinition" or "is ambiguous"
# error.
set(LARKSPAN_UNITY_SEPARATE
  Orvane/Core/Export/KLPImportHelper.cpp
  Orvane/Core/Formatting/KLPMarkdownScanners.cpp
  Orvane/Core/Formatting/KLPTagHelper.cpp
  Orvane/Core/Formatting/KLPUndoHelper.cpp
  Orvane/Core/Formatting/RQMarkdownParser.cpp
  Orvane/Core/Objects/KLPInfoObject.cpp
  Orvane/Core/Objects/KLPObject.cpp
  Orvane/Core/Objects/KLPOutlineObject.cpp
  Orvane/Core/Objects/KLPPreferenceObject.cpp
  Orvane/Core/Objects/KLPTagObject.cpp
  Orvane/Core/Utils/KLPConst.cpp
  Platform/Dispatch/Timekeeper.cpp
  Platform/Dispatch/WorkerPool.cpp
  Platform/Text/ParagraphStyle.cpp
  Platform/Text/TextAttachment.cpp
  Platform/Text/TextStorage.cpp
  Platform/UI/PrintOperation.cpp
  Platform/UI/SavePanel.cpp
  Platform/UI/Workspace.cpp
  Vardelle/App/VDLSampleNoteRun.cpp
  Vardelle/Editor/KLPContentViewControllerPointer.cpp
  Vardelle/Editor/KLPDocumentStatsViewController.cpp
  Vardelle/Editor/KLPLockSheetLayout.cpp
  Vardelle/Editor/KLPMainViewController.cpp
  Vardelle/Editor/KLPTagRenameViewController.cpp
  Vardelle/Editor/VDLLinkEditController.cpp
  Vardelle/Editor/VDLLinkOpening.cpp
  Vardelle/ExternalControl/VDLReferences.cpp
  Vardelle/MainWindow/QVRDetailViewController.cpp
  Vardelle/MainWindow/Sidebar/VDLLeftControllerActions.cpp
  Vardelle/NoteList/VDLNotesHeaderView.cpp
  Vardelle/Store/VDLLabelUtility.cpp
  Vardelle/Store/VDLNoteUtility.cpp
  Vardelle/ViewKit/TNDLeafViews.cpp
  Vardelle/ViewKit/TNDScrollView.cpp
  tests/Orvane/Core/Export/HtmlExportTest.cpp
  tests/Orvane/Core/Export/MarkdownRoundTripTest.cpp
  tests/Orvane/Core/Export/MarkdownStabilityTest.cpp
  tests/Orvane/Core/Export/RichTextRoundTripTest.cpp
  tests/Orvane/Core/Export/TextbundleTest.cpp
  tests/Orvane/Core/Formatting/KLPMarkdownScannersTest.cpp
  tests/Orvane/Core/Formatting/KLPTagHelperTest.cpp
  tests/Orvane/Core/Formatting/WindowedPassTest.cpp
  tests/Orvane/Core/TextView/KLPGenericHelperTest.cpp
  tests/Orvane/Core/TextView/KLPTextEditingHelperTest.cpp
  tests/Orvane/Core/TextView/KLPUndoHelperTest.cpp
  tests/Platform/Foundation/TextLinesTest.cpp
  tests/Platform/Layers/RenderTest.cpp
  tests/Platform/Text/FontTest.cpp
  tests/Platform/UI/TextViewTest.cpp
  tests/Vardelle/ExternalControl/NoteEditCommandsTest.cpp
  tests/Vardelle/ExternalControl/ReferencesTest.cpp
  tests/Vardelle/NoteList/VDLNoteThumbsTest.cpp
  tests/Vardelle/Store/QVRDataOperationTest.cpp
  tests/Vardelle/Store/VDLSearchControllerTest.cpp)

# Marks the files of LARKSPAN_UNITY_SEPARATE in every target under the given
# folders. Call once, after every folder has been added.
function(larkspan_apply_unity_exclusions)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(separate)
  foreach(file ${LARKSPAN_UNITY_SEPARATE})
    list(APPEND separate ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  set(dirs ${ARGN})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE absolute)
        if(absolute IN_LIST separate)
          set_source_files_properties(${absolute} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
