# The layout check (scripts/check_layout.cmake) on a small tree of rooms that
# breaks each of its rules once beside includes that it allows, and on the
# real tree. Run by ctest as
#   cmake -DCHECK=<check script> -DSOURCE=<source folder> -DROOMS=<the build's
#         rooms file> -DWORK=<scratch folder> -P tests/layout_check.cmake
cmake_minimum_required(VERSION 3.16)
foreach(var CHECK SOURCE ROOMS WORK)
  if(NOT ${var})
    message(FATAL_ERROR "layout_check.cmake: set ${var}")
  endif()
endforeach()

set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${tree})

# The fixture's files, each "PATH|INCLUDE,INCLUDE,...". On the host base <
# files < scene and base < images, cli using files and base; in the module
# raster uses shell.
set(fixture_files
  "sdk/tavo.h|handles.h"
  "sdk/handles.h|"
  "host/base/base.h|tavo.h"
  "host/base/base_internal.h|base/base.h"
  "host/base/text.cpp|base/base.h,base/base_internal.h,cli/cli.h"
  "host/files/files.h|base/base.h"
  "host/files/replace.cpp|files/files.h,base/base.h,base/base_internal.h"
  "host/images/images.h|base/base.h"
  "host/scene/scene.cpp|files/files.h,base/base.h"
  "host/cli/cli.h|files/files.h,base/base.h"
  "host/cli/child/main.cpp|cli/cli.h,files/files.h,images/images.h,shell/shell.h,tavo.h"
  "module/shell/shell.h|tavo.h"
  "module/raster/raster.h|tavo.h,raster/edge_pixel.h"
  "module/raster/edge_pixel.h|shell/shell.h"
  "module/raster/uv_trace.cpp|raster/raster.h,raster/edge_pixel.h,shell/shell.h,files/files.h")
foreach(entry ${fixture_files})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(LENGTH parts count)
  set(text "// ${path}\n")
  if(count GREATER 1)
    list(GET parts 1 names)
    string(REPLACE "," ";" names "${names}")
    foreach(name ${names})
      string(APPEND text "#include \"${name}\"\n")
    endforeach()
  endif()
  file(WRITE ${tree}/${path} "${text}")
endforeach()
file(WRITE ${WORK}/rooms.txt
  "host/base:\nhost/files: host/base\nhost/images: host/base\nhost/scene: host/files\n"
  "host/cli: host/files host/base\nmodule/shell:\nmodule/raster: module/shell\n")

# Every refusal the fixture must give, and no other: a backward include, an
# include of a room not declared, one of a room declared only through another
# room, a private header of another room and of the door's own room, and a
# header of no room of the side.
set(expected
  "host/base/text.cpp: #include \"cli/cli.h\": host/base does not declare host/cli in its DEPS"
  "host/cli/child/main.cpp: #include \"images/images.h\": host/cli does not declare host/images in its DEPS"
  "host/scene/scene.cpp: #include \"base/base.h\": host/scene does not declare host/base in its DEPS"
  "host/files/replace.cpp: #include \"base/base_internal.h\": a header private to host/base"
  "module/raster/raster.h: #include \"raster/edge_pixel.h\": the door header of module/raster includes a header private to the room"
  "host/cli/child/main.cpp: #include \"shell/shell.h\": outside what host/cli may see"
  "module/raster/uv_trace.cpp: #include \"files/files.h\": outside what module/raster may see")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DROOMS=${WORK}/rooms.txt -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failures "")
if(result EQUAL 0)
  string(APPEND failures "\n  the fixture passed the check")
endif()
foreach(line ${expected})
  string(FIND "${err}" "  ${line}\n" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  not refused: ${line}")
  endif()
endforeach()
string(REGEX MATCHALL "\n  [^\n]*: #include [^\n]*" given "${err}")
list(LENGTH given given_count)
list(LENGTH expected expected_count)
if(NOT given_count EQUAL expected_count)
  string(APPEND failures "\n  ${given_count} refusals where ${expected_count} were expected")
endif()

# A folder of sources that no room declares.
file(WRITE ${tree}/host/extra/extra.cpp "#include \"base/base.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DROOMS=${WORK}/rooms.txt -P ${CHECK}
  RESULT_VARIABLE result ERROR_VARIABLE err_extra)
if(result EQUAL 0 OR NOT err_extra MATCHES "host/extra: a folder of sources that no room of CMakeLists.txt declares")
  string(APPEND failures "\n  an undeclared folder was not refused")
endif()

# The project's own tree with its own rooms.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE} -DROOMS=${ROOMS} -P ${CHECK}
  RESULT_VARIABLE result ERROR_VARIABLE err_real)
if(NOT result EQUAL 0)
  string(APPEND failures "\n  the source tree was refused:\n${err_real}")
endif()

if(failures)
  message(FATAL_ERROR "the layout check does not hold:${failures}\nwhat it said of the fixture:\n${err}")
endif()
