# Writes OUTPUT, a C++ source that defines tavo::toolkit::webAsset: the bytes
# of each file of ASSETS (paths joined with "|"), found by its file name. Run at
# build time, so the page's assets are part of tavo-host.
string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(body "")
set(table "")
set(i 0)
foreach(asset ${ASSETS})
  get_filename_component(name ${asset} NAME)
  file(READ ${asset} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char asset${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", asset${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from host/toolkit/web/ by scripts/embed_assets.cmake.
#include <cstring>

#include \"toolkit/web_assets.h\"

namespace tavo::toolkit {

namespace {
${body}
struct Asset {
    const char *name;
    const unsigned char *bytes;
    size_t size;
};

const Asset kAssets[] = {
${table}};

} // namespace

std::string webAsset(const std::string &name) {
    for (const Asset &asset : kAssets)
        if (name == asset.name) return std::string(reinterpret_cast<const char *>(asset.bytes), asset.size);
    return \"\";
}

} // namespace tavo::toolkit
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
