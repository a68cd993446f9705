/*
 * Checks JSON documents against schema files on disk and reports each mismatch as a line of text.
 * schemaProblems loads the named schema through a cache, then runs a Checker that walks value and
 * schema side by side, adding to one string. parseChecked puts test failures on top of that, for
 * text that does not parse as well as for mismatches.
 */
#include "support/host/json_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace testing_support {

namespace {

using nlohmann::json;

// The answer depends on how the parser stored the number: 3 is both "integer" and "number", while
// 3.0 is stored as floating point and is only a "number". An unknown type name matches nothing, so
// it shows up as a mismatch.
bool hasType(const json &value, const std::string &type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.is_boolean();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    return false;
}

struct Checker {
    const json &root;
    std::string problems;

    void problem(const std::string &at, const std::string &what) { problems += at + ": " + what + "\n"; }

    // Follows one reference, so a definition must not itself be just another $ref. Keywords beside
    // $ref are not read. A missing definition throws from at() instead of being reported as a
    // problem.
    const json &resolve(const json &schema) const {
        if (!schema.contains("$ref")) return schema;
        const std::string ref = schema["$ref"];
        const std::string prefix = "#/$defs/";
        if (ref.rfind(prefix, 0) != 0) throw std::runtime_error("unknown $ref " + ref);
        return root.at("$defs").at(ref.substr(prefix.size()));
    }

    bool typeHolds(const json &value, const json &type) const {
        if (type.is_string()) return hasType(value, type);
        for (const json &one : type)
            if (hasType(value, one)) return true;
        return false;
    }

    void check(const json &value, const json &given, const std::string &at) {
        const json &schema = resolve(given);
        if (schema.contains("type") && !typeHolds(value, schema["type"])) {
            problem(at, "is " + value.dump() + ", not of type " + schema["type"].dump());
            // With the wrong type the remaining keywords would only add follow-on problems, so one
            // line is reported for this value.
            return;
        }
        if (schema.contains("const") && value != schema["const"])
            problem(at, "is " + value.dump() + ", not " + schema["const"].dump());
        if (schema.contains("enum")) {
            bool found = false;
            for (const json &allowed : schema["enum"])
                found = found || allowed == value;
            if (!found) problem(at, "is " + value.dump() + ", none of " + schema["enum"].dump());
        }
        // Bounds are inclusive: with minimum 0, the value 0 passes and -1 is reported.
        if (value.is_number() && schema.contains("minimum") &&
            value.get<double>() < schema["minimum"].get<double>())
            problem(at, "is below " + schema["minimum"].dump());
        if (value.is_number() && schema.contains("maximum") &&
            value.get<double>() > schema["maximum"].get<double>())
            problem(at, "is above " + schema["maximum"].dump());
        if (value.is_object()) checkObject(value, schema, at);
        if (value.is_array() && schema.contains("items"))
            for (size_t i = 0; i < value.size(); ++i)
                check(value[i], schema["items"], at + "[" + std::to_string(i) + "]");
    }

    void checkObject(const json &value, const json &schema, const std::string &at) {
        if (schema.contains("required"))
            for (const json &key : schema["required"])
                if (!value.contains(key.get<std::string>())) problem(at, "has no " + key.dump());
        if (!schema.contains("properties")) return;
        // Members that the schema does not list are passed over without a problem. Paths grow as
        // the walk descends, for example "$.items[2].name".
        for (const auto &[key, member] : value.items())
            if (schema["properties"].contains(key)) check(member, schema["properties"][key], at + "." + key);
    }
};

const json &schemaNamed(const std::string &name) {
    static std::map<std::string, json> loaded;
    auto found = loaded.find(name);
    if (found != loaded.end()) return found->second;
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../docs/" + name + ".schema.json");
    std::stringstream text;
    text << in.rdbuf();
    // The parse runs before the map entry is made, so a file that cannot be read or parsed throws
    // and leaves no empty schema cached. References into a std::map stay valid as more schemas are
    // added.
    return loaded[name] = json::parse(text.str());
}

} // namespace

std::string schemaProblems(const json &document, const std::string &name) {
    const json &schema = schemaNamed(name);
    Checker checker{schema, ""};
    checker.check(document, schema, "$");
    return checker.problems;
}

json parseChecked(const std::string &text, const std::string &name) {
    json document;
    try {
        document = json::parse(text);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not JSON: " << e.what() << ": " << text;
        // The failure is not fatal, so the caller goes on with a null document.
        return document;
    }
    EXPECT_EQ(schemaProblems(document, name), "") << document;
    return document;
}

} // namespace testing_support
