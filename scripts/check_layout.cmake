# Refuses includes that cross the layout's boundaries. Run by the build as
#   cmake -DROOT=<source folder> -P scripts/check_layout.cmake
# Rules, for every quoted include:
#   sdk/ includes only sdk/ headers;
#   a room of module/ or host/ includes sdk/ headers, any header of its own
#   room, and only the door header ROOM/ROOM.h of another room on its side.
# So a module file that names a host header fails here, and so does a host
# file that names a module header.
if(NOT ROOT)
  message(FATAL_ERROR "check_layout.cmake: set ROOT to the source folder")
endif()

file(GLOB sdk_headers RELATIVE ${ROOT}/sdk ${ROOT}/sdk/*.h)
set(problems "")

function(check_side side)
  file(GLOB rooms RELATIVE ${ROOT}/${side} ${ROOT}/${side}/*)
  foreach(room ${rooms})
    if(NOT IS_DIRECTORY ${ROOT}/${side}/${room})
      continue()
    endif()
    file(GLOB_RECURSE sources ${ROOT}/${side}/${room}/*.cpp ${ROOT}/${side}/${room}/*.h)
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
        list(FIND sdk_headers "${name}" in_sdk)
        if(in_sdk GREATER -1)
          continue()
        endif()
        if(name MATCHES "^${room}/")
          continue()
        endif()
        if(name MATCHES "^([a-z_]+)/([a-z_]+)\\.h$")
          set(other ${CMAKE_MATCH_1})
          if(CMAKE_MATCH_2 STREQUAL other AND IS_DIRECTORY ${ROOT}/${side}/${other})
            continue()
          endif()
        endif()
        file(RELATIVE_PATH shown ${ROOT} ${source})
        set(problems "${problems}\n  ${shown}: #include \"${name}\" is outside what ${side}/${room} may see")
      endforeach()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_side(module)
check_side(host)

file(GLOB sdk_sources ${ROOT}/sdk/*.h)
foreach(source ${sdk_sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
    list(FIND sdk_headers "${name}" in_sdk)
    if(in_sdk EQUAL -1)
      file(RELATIVE_PATH shown ${ROOT} ${source})
      set(problems "${problems}\n  ${shown}: #include \"${name}\": sdk/ includes only its own headers")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "includes that cross the layout:${problems}")
endif()
