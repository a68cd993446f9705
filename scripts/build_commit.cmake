# Writes OUTPUT, a header defining TAVO_BUILD_COMMIT: the commit of the tree
# at ROOT (with "-dirty" when it has changes), or "unknown" outside a git
# checkout. The file is rewritten only when that changes, so nothing is rebuilt
# for nothing.
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${ROOT} describe --always --dirty --abbrev=12
    OUTPUT_VARIABLE described RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND described)
    set(commit "${described}")
  endif()
endif()
file(WRITE ${OUTPUT}.new "#pragma once\n#define TAVO_BUILD_COMMIT \"${commit}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
