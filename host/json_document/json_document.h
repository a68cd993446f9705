// JSON text parsed into nlohmann's document, in time that grows with the
// text alone, with the checks that the scene and glTF readers make while it
// is read. Private to the scene room.
//
// nlohmann's parser with a callback looks through the whole enclosing array
// each time an object in it ends, which makes an array of many objects (the
// polygons of a big mesh) take time that grows with their number squared;
// this builder makes the same document from the parser's events directly.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavo {

struct JsonChecks {
    // Called with the JSON path of the second of two equal keys in one
    // object ("items[0].name"); throws. Unset: the last one counts, as in
    // nlohmann's own parser.
    std::function<void(const std::string &path)> duplicateKey;
    // Deeper than this many arrays and objects inside one another (a value
    // inside more of them than this) calls tooDeep, which throws. 0: no
    // bound.
    int maxDepth = 0;
    std::function<void()> tooDeep;
};

// The document of [begin, end). A syntax error, or a number beyond a
// double, throws nlohmann's own exception, as nlohmann::json::parse does.
nlohmann::json parseJsonDocument(const char *begin, const char *end, const JsonChecks &checks);

} // namespace tavo
