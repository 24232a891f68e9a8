# Installs the pinned npm packages (package-lock.json) into WORK and lays out
# the scripts and archives that the web templates load, under the resource
# names KLPConst copies them from, in OUT. Run with cmake -P.
#   NPM     the npm program
#   SOURCE  the folder of package.json and package-lock.json
#   WORK    a scratch folder of the build tree (node_modules lands there)
#   OUT     the build tree's resource folder of the web templates
foreach(var NPM SOURCE WORK OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallWebScripts.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK} ${OUT})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${WORK})

# "ci" installs exactly what the lock file pins (with its integrity hashes)
# and never rewrites it; the packages' own install scripts are not run.
execute_process(
  COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --omit=dev --loglevel=error
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE npm_result)
if(NOT npm_result EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${npm_result}) in ${WORK}")
endif()

set(modules ${WORK}/node_modules)
function(copy_script from to)
  if(NOT EXISTS ${modules}/${from})
    message(FATAL_ERROR "Missing ${from} in the installed packages")
  endif()
  file(COPY_FILE ${modules}/${from} ${OUT}/${to} ONLY_IF_DIFFERENT)
endfunction()

copy_script(jquery/dist/jquery.min.js jquery.min.js)
copy_script(undo-manager/lib/undomanager.js undomanager.js)
copy_script(jquery.finger/dist/jquery.finger.js jquery.finger.js)
copy_script(chart.js/dist/Chart.bundle.min.js chart.bundle.min.js)
# The formula page's typesetter: TeX in, SVG out, every TeX package built in
# so that nothing is loaded later.
copy_script(mathjax/es5/tex-svg-full.js tex-svg-full.js)

# Archives unpacked into the template folder: "src-noconflict/..." and
# "jexcel/js/...", "jexcel/css/...". A fixed time stamp keeps them the same
# from build to build.
function(zip_folder parent folder zip)
  file(REMOVE ${OUT}/${zip})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${zip} --format=zip "--mtime=2000-01-01 00:00:00 UTC" ${folder}
    WORKING_DIRECTORY ${parent}
    RESULT_VARIABLE zip_result)
  if(NOT zip_result EQUAL 0)
    message(FATAL_ERROR "Could not write ${zip}")
  endif()
endfunction()

set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${stage})
# The editor of code blocks: the minified build, half the size to parse for
# every page, under the folder name the templates use.
file(COPY ${modules}/ace-builds/src-min-noconflict/ DESTINATION ${stage}/src-noconflict)
zip_folder(${stage} src-noconflict src-noconflict.zip)
file(MAKE_DIRECTORY ${stage}/jexcel)
file(COPY ${modules}/jexcel/dist/js ${modules}/jexcel/dist/css DESTINATION ${stage}/jexcel)
zip_folder(${stage} jexcel jexcel.zip)
