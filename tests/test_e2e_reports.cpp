// The --report document for scripts: what each run drew and from what, the
// warnings of reading the model, a report for a command whose arguments are
// bad, and the JSON Schemas in docs/ that every test's documents are checked
// against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host/host_fixture.h"
#include "support/host/json_schema.h"
#include "support/host/model_fixtures.h"
#include "support/host/run_process.h"

using nlohmann::json;
using testing_support::parseChecked;
using testing_support::ProcessResult;
using testing_support::schemaProblems;

namespace {

// Two quads on one UV map, of the materials Paint (tex.png) and Rust (a
// texture on its own map, and one that is missing).
const char *const kObj = "mtllib m.mtl\no Sheet\n"
                         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                         "vt 0.1 0.1\nvt 0.4 0.1\nvt 0.4 0.4\nvt 0.1 0.4\nvt 0.9 0.1\nvt 0.9 0.4\n"
                         "usemtl Paint\nf 1/1 2/2 3/3 4/4\nusemtl Rust\nf 2/2 5/5 6/6 3/3\n";
// SetUp writes tex.png and rust.png but no gone.png, so reading the model gives exactly one
// warning. The first test counts on that number: another missing map here would break its check of
// the warnings.
const char *const kMtl = "newmtl Paint\nmap_Kd tex.png\nnewmtl Rust\nmap_Kd rust.png\nmap_Ks gone.png\n";

// The host runs with the temporary folder as its working directory, so the bare names in a test's
// arguments, such as m.obj and r.json, mean files beside those SetUp writes, and report() reads
// back from the same place.
class Reports : public ::testing::Test {
  protected:
    void SetUp() override {
        tavo::testing::writeFile(dir.file("m.obj"), kObj);
        tavo::testing::writeFile(dir.file("m.mtl"), kMtl);
        tavo::testing::writeFile(dir.file("tex.png"), tavo::testing::pngBytes(8, 8));
        tavo::testing::writeFile(dir.file("rust.png"), tavo::testing::pngBytes(4, 4));
    }

    // Takes the arguments by value, so putting the program and its module in front leaves the
    // caller's list alone. Death by a signal is a failure here whatever exit status the test goes
    // on to expect; it is an EXPECT because a function that returns a value cannot hold an ASSERT.
    ProcessResult host(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVO_HOST_PATH, "--module", PLISK_MODULE_PATH});
        ProcessResult r = testing_support::runProcess(args, dir.path());
        EXPECT_EQ(r.signal, 0) << r.err;
        return r;
    }

    // Goes through parseChecked with the schema's name, so a test that reads a report through here
    // also holds the whole document to that schema, not just the fields it looks at.
    json report(const std::string &name = "r.json") {
        std::vector<uint8_t> bytes = tavo::testing::readFile(dir.file(name));
        return parseChecked(std::string(bytes.begin(), bytes.end()), "report");
    }

    tavo::testing::TempDir dir;
};

// Built from the names in kObj and kMtl: object Sheet, material Paint, its map_Kd shown as Color,
// the map UVMap and the image. It serves both as the --layer argument and as the text expected
// back in the report, so a change to either fixture string must be made here too.
const char *const kPaint = "Sheet/Paint/Color/UVMap: tex.png";

TEST_F(Reports, ARunSaysWhatItDrewFromWhatWithTheWarningsOfReadingTheModel) {
    ProcessResult r = host(
        {"m.obj", "--layer", kPaint, "-o", "t.png", "--width", "64", "--height", "32", "--report", "r.json"});
    // An ASSERT, so that a failed run shows the host's own messages and stops before a report that
    // may not be there is read.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    json document = report();
    EXPECT_EQ(document["schema"], 2);
    EXPECT_EQ(document["model"], "m.obj");
    // The size is asserted first because the next line takes element 0.
    ASSERT_EQ(document["warnings"].size(), 1u) << document;
    const std::string warning = document["warnings"][0];
    EXPECT_NE(warning.find("gone.png"), std::string::npos) << warning;
    // The report holds the bare text, while standard error has the same text after "warning: ".
    EXPECT_NE(r.err.find("warning: " + warning), std::string::npos) << r.err;
    EXPECT_GT(document["peakMemoryMiB"].get<double>(), 0);

    // A reference into document, which therefore has to stay a named variable for as long as run
    // is used.
    const json &run = document["runs"][0];
    EXPECT_EQ(run["model"], "m.obj");
    EXPECT_EQ(run["object"], "Sheet");
    EXPECT_EQ(run["layer"], kPaint);
    // The braces make a one-element array, not a string: the report lists surfaces as an array
    // even when there is one.
    EXPECT_EQ(run["surfaces"], json({"Paint"}));
    EXPECT_EQ(run["uvSet"], "UVMap");
    EXPECT_EQ(run["image"]["name"], "tex.png");
    EXPECT_EQ(run["file"], "t.png");
    EXPECT_EQ(run["tiles"], json({"t.png"}));
    EXPECT_EQ(run["width"], 64);
    EXPECT_EQ(run["height"], 32);
    EXPECT_GT(run["samples"].get<long long>(), 0);
    // A warning from reading the model is repeated in the run as well as at the top of the
    // document.
    EXPECT_EQ(run["warnings"], json({warning}));
    EXPECT_TRUE(run["errorKind"].is_null());
    EXPECT_GT(run["peakMemoryMiB"].get<double>(), 0);
}

TEST_F(Reports, AllSurfacesNamesEverySurfaceDrawn) {
    ProcessResult r =
        host({"m.obj", "--all-surfaces", "--layer", kPaint, "-o", "t.png", "--report", "r.json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The layer belongs to Paint alone, yet Rust's polygon is drawn too and so is named. JSON
    // arrays compare in order, so Paint has to come first.
    EXPECT_EQ(report()["runs"][0]["surfaces"], json({"Paint", "Rust"}));
}

TEST_F(Reports, ARunThatChoseNothingHasNullsWhereItChoseNothing) {
    ProcessResult r = host({"m.obj", "--cancel", "--report", "r.json"});
    ASSERT_EQ(r.exitStatus, 3) << r.err;
    // A copy, not a reference: the document report() returns is gone at the end of this statement.
    const json run = report()["runs"][0];
    EXPECT_EQ(run["object"], "Sheet");
    // These keys have to be present with a null value. Since run is const, looking up an absent
    // key would trip the library's assertion instead of giving null. The two lists below are empty
    // arrays rather than null, so a script can loop over them without a test.
    for (const char *key : {"layer", "uvSet", "image", "file", "width", "height"})
        EXPECT_TRUE(run[key].is_null()) << key << ": " << run;
    EXPECT_EQ(run["surfaces"], json::array());
    EXPECT_EQ(run["tiles"], json::array());
    EXPECT_EQ(run["errorKind"], "notSaved");
}

TEST_F(Reports, BadArgumentsStillWriteTheReportTheyName) {
    struct Case {
        std::vector<std::string> args;
        const char *error;
    };
    // In these cases --report comes before the mistake is met, in both its spellings, "--report
    // r.json" and "--report=r.json". The last case has no wrong option at all; what it lacks is
    // found after the arguments end.
    const Case cases[] = {
        {{"m.obj", "--report", "r.json", "--width", "wide"}, "--width \"wide\""},
        {{"--report=r.json", "--bogus"}, "unknown option --bogus"},
        {{"--report", "r.json"}, "no scene file given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        ProcessResult r = host(c.args);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        // r.json stays from one case to the next, but a leftover could not pass for a new report:
        // it would hold the previous case's error text and fail the search below.
        json document = report();
        EXPECT_EQ(document["status"], 1);
        EXPECT_EQ(document["errorKind"], "usage");
        EXPECT_NE(document["error"].get<std::string>().find(c.error), std::string::npos) << document;
        // No run was started, so the list is empty rather than holding a failed run.
        EXPECT_EQ(document["runs"], json::array());
    }
    // After "--" a "--report" is the scene's name, and names no report.
    ProcessResult r = host({"--", "--report", "x.json"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_FALSE(tavo::testing::fileExists(dir.file("x.json")));
}

TEST_F(Reports, TheTimeLimitEndsTheCommandWithAReportOfStatusEight) {
    // One edge from u = 0 to u = 20000 on a canvas 65535 wide: over a
    // billion samples by the drawing rule, far longer than a second.
    tavo::testing::writeFile(dir.file("long.obj"),
                             "mtllib long.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                             "vt 0 0.5\nvt 20000 0.5\nvt 0 0.6\nusemtl Paint\nf 1/1 2/2 3/3\n");
    tavo::testing::writeFile(dir.file("long.mtl"), "newmtl Paint\nmap_Kd tex.png\n");
    // The layer is given by its last part alone, without the object and surface that kPaint spells
    // out. The image is the tex.png from SetUp.
    ProcessResult r = host({"long.obj", "--max-seconds", "1", "--layer", "UVMap: tex.png", "--width", "65535",
                            "--height", "2", "-o", "long.png", "--report", "r.json"});
    EXPECT_EQ(r.exitStatus, 8) << r.err;
    json document = report();
    EXPECT_EQ(document["status"], 8);
    EXPECT_EQ(document["errorKind"], "limit");
    EXPECT_EQ(document["model"], "long.obj");
    EXPECT_NE(document["error"].get<std::string>().find("ended after 1 seconds (--max-seconds 1)"),
              std::string::npos)
        << document;
    // Nor the image nor a temporary file of it or of the report is left.
    EXPECT_EQ(tavo::testing::listFolder(dir.path()),
              (std::vector<std::string>{"long.mtl", "long.obj", "m.mtl", "m.obj", "r.json", "rust.png",
                                        "tex.png"}));
}

// The checker finds what breaks a schema, so a document that holds to it
// is known to.
TEST(Schemas, TheCheckerFindsWhatBreaksEachSchema) {
    struct Case {
        const char *schema;
        json document;
        const char *problem;
    };
    // The expected problem is a path from the root "$" followed by what is wrong there, so
    // "$.objects[0].selected" is the field of the first object. Status 9 is one past the highest
    // the report schema allows.
    const Case cases[] = {
        {"report", json{{"schema", 2}}, "$: has no \"status\""},
        {"report", json::parse(R"({"schema": 2, "status": 9, "errorKind": null, "error": null, "model": null,
                         "warnings": [], "seconds": 0, "peakMemoryMiB": 1, "runs": []})"),
         "$.status: is above 8"},
        {"report",
         json::parse(R"({"schema": 2, "status": 1, "errorKind": "oops", "error": null, "model": null,
                         "warnings": [], "seconds": 0, "peakMemoryMiB": 1, "runs": []})"),
         "$.errorKind: is \"oops\""},
        {"listing",
         json::parse(R"({"schema": 1, "objects": [{"name": "A", "selected": "yes", "rows": []}]})"),
         "$.objects[0].selected: is \"yes\", not of type \"boolean\""},
        {"panel", json::parse(R"({"title": "Plisk", "height": 1, "controls": [{"type": "X"}], "tree": []})"),
         "$.controls[0]: has no \"label\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.problem);
        // Searches for the problem instead of comparing the whole text, since a document may break
        // its schema in several places: the first case lacks more than its status.
        EXPECT_NE(schemaProblems(c.document, c.schema).find(c.problem), std::string::npos)
            << schemaProblems(c.document, c.schema);
    }
}

} // namespace
