# Refuses includes that cross the layout's boundaries. Run by the build as
#   cmake -DROOT=<source folder> -DROOMS=<rooms file> -P scripts/check_layout.cmake
# The rooms file holds one line per room, "SIDE/ROOM: SIDE/DEP ...": the rooms
# that the room declares in DEPS (CMakeLists.txt writes it from every
# tavo_room and plisk_module_room call). Rules, for every quoted include:
#   sdk/ includes only sdk/ headers;
#   a file of a room of module/ or host/ (its subfolders included) includes
#   sdk/ headers, any header of its own room, and the door header DEP/DEP.h of
#   a room it declares directly in DEPS;
#   a room's door header ROOM/ROOM.h includes no other header of its room, so
#   that what is private to the room stays out of every includer.
# So a module file that names a host header fails here, so does a host file
# that names a module header, and so does an include against the order of
# the rooms. A folder of sources in module/ or host/ must be a declared room.
cmake_minimum_required(VERSION 3.16)
if(NOT ROOT)
  message(FATAL_ERROR "check_layout.cmake: set ROOT to the source folder")
endif()
if(NOT ROOMS OR NOT EXISTS "${ROOMS}")
  message(FATAL_ERROR "check_layout.cmake: set ROOMS to the rooms file the build writes")
endif()

file(GLOB sdk_headers RELATIVE ${ROOT}/sdk ${ROOT}/sdk/*.h)
set(problems "")

# deps_SIDE_ROOM: the rooms SIDE/ROOM declares; declared_SIDE: its rooms.
file(STRINGS ${ROOMS} room_lines)
foreach(line ${room_lines})
  if(NOT line MATCHES "^(module|host)/([a-z0-9_]+):(.*)$")
    message(FATAL_ERROR "check_layout.cmake: ${ROOMS}: not a room line: ${line}")
  endif()
  set(side ${CMAKE_MATCH_1})
  set(room ${CMAKE_MATCH_2})
  separate_arguments(deps UNIX_COMMAND "${CMAKE_MATCH_3}")
  set(deps_${side}_${room} ${deps})
  list(APPEND declared_${side} ${room})
endforeach()

# The quoted includes of a file, in order.
function(quoted_includes source out)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Why SIDE/ROOM may not include name, or "" when it may. door: whether the
# including file is the room's door header.
function(include_refusal side room door name out)
  set(reason "")
  list(FIND sdk_headers "${name}" in_sdk)
  if(in_sdk GREATER -1)
    # An sdk header: every room may.
  elseif(name MATCHES "^${room}/")
    if(door AND NOT name STREQUAL "${room}/${room}.h")
      set(reason "the door header of ${side}/${room} includes a header private to the room")
    endif()
  elseif(name MATCHES "^([a-z0-9_]+)/(.*)$" AND CMAKE_MATCH_1 IN_LIST declared_${side})
    set(other ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 STREQUAL "${other}.h")
      set(reason "a header private to ${side}/${other}")
    elseif(NOT "${side}/${other}" IN_LIST deps_${side}_${room})
      set(reason "${side}/${room} does not declare ${side}/${other} in its DEPS")
    endif()
  else()
    set(reason "outside what ${side}/${room} may see")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

function(check_side side)
  file(GLOB folders RELATIVE ${ROOT}/${side} ${ROOT}/${side}/*)
  foreach(room ${folders})
    if(NOT IS_DIRECTORY ${ROOT}/${side}/${room})
      continue()
    endif()
    file(GLOB_RECURSE sources ${ROOT}/${side}/${room}/*.cpp ${ROOT}/${side}/${room}/*.h)
    if(sources AND NOT room IN_LIST declared_${side})
      set(problems "${problems}\n  ${side}/${room}: a folder of sources that no room of CMakeLists.txt declares")
      continue()
    endif()
    foreach(source ${sources})
      file(RELATIVE_PATH shown ${ROOT} ${source})
      set(door OFF)
      if(shown STREQUAL "${side}/${room}/${room}.h")
        set(door ON)
      endif()
      quoted_includes(${source} names)
      foreach(name ${names})
        include_refusal(${side} ${room} ${door} "${name}" reason)
        if(reason)
          set(problems "${problems}\n  ${shown}: #include \"${name}\": ${reason}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_side(module)
check_side(host)

file(GLOB sdk_sources ${ROOT}/sdk/*.h)
foreach(source ${sdk_sources})
  quoted_includes(${source} names)
  foreach(name ${names})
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
