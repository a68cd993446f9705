// The JSON document builder that the scene and glTF readers parse with.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json_document/json_document.h"

using namespace tavo;

// The document builder that the scene and glTF readers parse with makes
// what nlohmann's own parser makes, number types included, fails as it
// fails, and makes its checks at the places that the readers' messages name.
TEST(JsonDocument, BuildsWhatNlohmannsParserBuildsAndChecksKeysAndDepth) {
    using json = nlohmann::json;
    std::string many = "[";
    for (int i = 0; i < 3000; ++i)
        many += (i ? "," : "") + std::string(R"({"vertices":[)") + std::to_string(i) + "," +
                std::to_string(-i) + R"(,2.5e-3],"surface":"S)" + std::to_string(i % 7) +
                R"(","n":{"m":[[],{}]}})";
    many += "]";
    const std::string documents[] = {"{}",
                                     "[]",
                                     "null",
                                     " 1 ",
                                     "-1",
                                     "18446744073709551615",
                                     "1.0",
                                     "1.5e300",
                                     R"("\u00e9\ud83d\ude00\n")",
                                     R"([[[]],{},[null,true,false]])",
                                     R"({"a":[1,{"b":[true,false,null]}],"c":{"d":{}},"e":"x"})",
                                     many};
    for (const std::string &text : documents) {
        const json built = parseJsonDocument(text.data(), text.data() + text.size(), {});
        EXPECT_EQ(built.dump(), json::parse(text).dump()) << text.substr(0, 80);
    }
    for (const std::string bad : {"[1,2", "{\"a\" 1}", "1e999", "{} x", "", "[1,]"}) {
        std::string expected, got;
        try {
            const json parsed = json::parse(bad);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const json::exception &e) {
            expected = e.what();
        }
        try {
            (void)parseJsonDocument(bad.data(), bad.data() + bad.size(), {});
        } catch (const json::exception &e) {
            got = e.what();
        }
        EXPECT_FALSE(expected.empty()) << bad;
        EXPECT_EQ(got, expected) << bad;
    }

    const std::string twice = R"({"a":1,"b":{"c":[{"d":1},{"e":0,"d":1,"d":2}]}})";
    EXPECT_EQ(parseJsonDocument(twice.data(), twice.data() + twice.size(), {})["b"]["c"][1]["d"], 2)
        << "without the check the last counts";
    JsonChecks keys;
    keys.duplicateKey = [](const std::string &path) { throw std::runtime_error(path); };
    try {
        (void)parseJsonDocument(twice.data(), twice.data() + twice.size(), keys);
        ADD_FAILURE() << "the key given twice passed";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "b.c[1].d");
    }

    // Two levels allowed: a value inside three, or a fourth array, is too
    // deep; an empty third one is not.
    JsonChecks depth;
    depth.maxDepth = 2;
    depth.tooDeep = [] { throw std::runtime_error("too deep"); };
    auto deep = [&depth](const std::string &text) {
        try {
            (void)parseJsonDocument(text.data(), text.data() + text.size(), depth);
            return false;
        } catch (const std::runtime_error &) {
            return true;
        }
    };
    EXPECT_FALSE(deep("[[1]]"));
    EXPECT_FALSE(deep("[[[]]]"));
    EXPECT_FALSE(deep(R"({"a":{"b":{}}})"));
    EXPECT_TRUE(deep("[[[1]]]"));
    EXPECT_TRUE(deep("[[[[]]]]"));
    EXPECT_TRUE(deep(R"({"a":{"b":{"c":1}}})"));
}
