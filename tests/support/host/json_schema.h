// The documents tavo-host prints, checked against their JSON Schemas in
// docs/ (report, listing, panel). The checker reads the part of JSON
// Schema those files use: type (one or a list), const, enum, required,
// properties, items, minimum, maximum and $ref to "#/$defs/NAME".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

// What in the document breaks docs/NAME.schema.json, one problem a line
// with the JSON path it is at; "" when the document holds to it.
std::string schemaProblems(const nlohmann::json &document, const std::string &name);

// The document parsed from text, with a test failure for each problem
// against docs/NAME.schema.json.
nlohmann::json parseChecked(const std::string &text, const std::string &name);

} // namespace testing_support
