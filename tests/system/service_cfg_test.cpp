// The layer files of the service configuration in the appliance sandbox:
// validation against the rule table, loading a layer, the merge, the atomic
// write and the listing that moves invalid default files aside. Each call
// runs inside the appliance, where the layer folders are the real ones.
#include <json-c/json.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/sandbox/service_fixtures.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"

namespace {

using testcase::PrintTo;
using sandbox::kServiceDefaultDir;
using sandbox::kServiceOverrideDir;
using sandbox::kServiceRuntimeDir;
using sandbox::validDefault;

// Tests the service configuration layers, each run against a fresh sandbox appliance. The layers
// are the default files checked against the rule table, the override and runtime files, their
// top-level merge, the atomic writer and the listing of default files. Each test writes layer
// files from the host side, runs the library calls in the appliance through Inside, and then
// checks files, modes and syslog lines from the host. Inside passes gtest failures back as the
// call's result, and LoggedBy reads only the ERR lines one source logged after a given syslog
// position. Compact and CompactOf turn JSON into plain text in member order, so results and
// expected rows compare as strings.
std::string DefaultPath(const std::string &name) { return kServiceDefaultDir + "/" + name + ".cfg"; }
std::string OverridePath(const std::string &name) { return kServiceOverrideDir + "/" + name + ".cfg"; }
// Layer 2 of the path rows below; its folder is the one the writer creates on demand.
std::string RuntimePath(const std::string &name) { return kServiceRuntimeDir + "/" + name + ".cfg"; }

// The texts a source file logged from the from-th captured line on.
std::vector<std::string> LoggedBy(sandbox::Appliance &a, const std::string &source, size_t from = 0)
{
    // Only LOG_ERR lines whose text starts with the source name and ":# " count. The expected
    // lists hold just the text after that prefix, and passing the syslog size taken before a call
    // keeps only what that call logged.
    return logmatch::Messages(a, from, LOG_ERR, source + ":# ");
}

// Runs the checks inside the appliance; the test fails with them.
void Inside(sandbox::Appliance &a, const std::function<void()> &checks)
{
    // gtest failures inside the appliance are not seen by the host test, so HasFailure becomes the
    // value a.call returns, and the host expects it to be 0.
    EXPECT_EQ(a.call([&] {
        checks();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
}

// The JSON text of a value, compact, for comparing content and member order.
std::string Compact(json_object *obj)
{
    // A null result prints as the word NULL so it compares like any other row. PLAIN drops all
    // spaces, so equal strings mean equal content in the same member order.
    return obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "NULL";
}

std::string CompactOf(const std::string &text)
{
    // Expected text goes through the same printer as results; text that does not parse yields
    // "NULL".
    json_object *obj = json_tokener_parse(text.c_str());
    std::string s = Compact(obj);
    json_object_put(obj);
    return s;
}

// ---- Validation ----

struct ValidateCase {
    const char *name;
    const char *text;                   // the default file
    // Return value expected from OVRIServiceCfgValidate: 0 passes, -1 fails.
    int result;
    int code;                           // the recorded code; 0 when none is recorded
    std::vector<std::string> messages;  // "%s" stands for the file's path
};

class ServiceCfgValidate : public ::testing::TestWithParam<ValidateCase> {};

// Each row writes svc.cfg in the default folder and clears the error. It then validates and
// compares the code, the validator's log lines from that point on, and the file text. Every
// failing row that parses expects exactly one rule message followed by kFailed.
TEST_P(ServiceCfgValidate, AppliesTheRulesInOrderAndStopsAtTheFirstThatFails)
{
    const ValidateCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    const std::string path = DefaultPath("svc");
    a.writeFile(path, c.text);
    // Taken after the file is written, so only messages of this validation are compared.
    const size_t from = a.syslog().size();
    Inside(a, [&] {
        // Cleared first, so a row expecting code 0 shows the validation recorded no error.
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OVRIServiceCfgValidate(path.c_str()), c.result);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
    });
    std::vector<std::string> expected;
    // Taken by value so the row stays untouched. Only the first "%s" is replaced, so kFailed ends
    // up with the file's full path inside its brackets.
    for (std::string m : c.messages) {
        size_t at = m.find("%s");
        if (at != std::string::npos) {
            m.replace(at, 2, path);
        }
        expected.push_back(m);
    }
    EXPECT_EQ(LoggedBy(a, "servicecfg_validate", from), expected);
    // Validation never moves or changes the file.
    EXPECT_EQ(a.readFile(path), c.text);
}

// Logged after each rule failure; the rows whose file does not parse expect only the parse message
// and not this one.
const char kFailed[] = "[%s] CheckFromat failed";

// A required member counts as missing when it is null, while a null optional member passes.
// Unknown members are accepted, and any present init_job_map array must be non-empty. A top-level
// array has no parent key, so its name prints as "(null)".
INSTANTIATE_TEST_SUITE_P(
    Rules, ServiceCfgValidate,
    ::testing::Values(
        ValidateCase{"minimal", "{\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[\"j\"]}}", 0, 0, {}},
        ValidateCase{"every_member_and_unknown_ones",
                     "{\"service_name\":\"s\",\"user_controllable\":\"yes\",\"support_one_click_enable\":\"no\","
                     "\"auto_start\":\"yes\",\"required_resource\":{\"volume\":[\"v\"],\"share\":[1],\"custom\":[{}]},"
                     "\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},\"required_ovriservice\":[\"a\"],"
                     "\"conflict_ovriservice\":[\"b\"],\"firewall_section_map\":[\"c\"],\"status_hook\":\"h\","
                     "\"start_hook\":\"h\",\"stop_hook\":\"h\",\"restart_hook\":\"h\",\"reload_hook\":\"h\","
                     "\"display_name\":\"d\",\"skip_bootup_check\":\"no\",\"request_service\":[\"r\"],"
                     "\"set_start_on_bootup\":\"yes\",\"set_stop_on_bootup\":\"no\",\"is_package\":\"yes\","
                     "\"custom\":[],\"anything\":{\"else\":[]}}",
                     0, 0, {}},
        ValidateCase{"optional_member_null_passes",
                     "{\"service_name\":null,\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[\"j\"]},"
                     "\"required_resource\":null}",
                     0, 0, {}},
        ValidateCase{"auto_start_missing", "{\"init_job_map\":{\"upstart\":[]}}", -1, OLIBC_ERR_FORMAT,
                     {"required key [auto_start] not exist", kFailed}},
        ValidateCase{"auto_start_null", "{\"auto_start\":null,\"init_job_map\":{\"upstart\":[\"j\"]}}", -1,
                     OLIBC_ERR_FORMAT, {"required key [auto_start] not exist", kFailed}},
        ValidateCase{"auto_start_not_a_string", "{\"auto_start\":true,\"init_job_map\":{\"upstart\":[\"j\"]}}", -1,
                     OLIBC_ERR_FORMAT, {"[auto_start] json type is not correct", kFailed}},
        ValidateCase{"optional_member_of_wrong_type",
                     "{\"service_name\":7,\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[\"j\"]}}", -1,
                     OLIBC_ERR_FORMAT, {"[service_name] json type is not correct", kFailed}},
        ValidateCase{"init_job_map_missing", "{\"auto_start\":\"x\"}", -1, OLIBC_ERR_FORMAT,
                     {"required key [init_job_map] not exist", kFailed}},
        ValidateCase{"upstart_missing", "{\"auto_start\":\"x\",\"init_job_map\":{\"sysv\":[\"s\"]}}", -1,
                     OLIBC_ERR_FORMAT, {"required key [upstart] not exist", kFailed}},
        ValidateCase{"upstart_empty", "{\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[]}}", -1,
                     OLIBC_ERR_FORMAT, {"[upstart] json array is empty", kFailed}},
        ValidateCase{"optional_sysv_empty", "{\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[]}}",
                     -1, OLIBC_ERR_FORMAT, {"[sysv] json array is empty", kFailed}},
        ValidateCase{"required_resource_an_array",
                     "{\"auto_start\":\"x\",\"init_job_map\":{\"upstart\":[\"j\"]},\"required_resource\":[]}", -1,
                     OLIBC_ERR_FORMAT, {"[required_resource] is not a json type object", kFailed}},
        ValidateCase{"top_level_array_names_no_parent", "[{\"auto_start\":\"x\"}]", -1, OLIBC_ERR_FORMAT,
                     {"[(null)] is not a json type object", kFailed}},
        ValidateCase{"not_json", "auto_start=yes\n", -1, OLIBC_ERR_FORMAT, {"[%s] is not a json format file."}},
        ValidateCase{"empty_file", "", -1, OLIBC_ERR_FORMAT, {"[%s] is not a json format file."}}),
    testcase::ByRowName());

// A missing file gives OLIBC_ERR_NO_FILE without a message, while a null path logs "Bad
// Parameters."; that is the validator's only line in the whole test.
TEST(ServiceCfgValidateFile, MissingFileAndNullPath)
{
    sandbox::Appliance a(sandbox::Bare());
    Inside(a, [] {
        EXPECT_EQ(OVRIServiceCfgValidate("/usr/ovri/etc/ovriservice.d/none.cfg"), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_NO_FILE);
        EXPECT_EQ(OVRIServiceCfgValidate(nullptr), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    });
    EXPECT_EQ(LoggedBy(a, "servicecfg_validate"), std::vector<std::string>{"Bad Parameters."});
}

// ---- Layer paths ----

struct PathCase {
    const char *name;
    // 0 default, 1 override, 2 runtime, as the rows below show; any other value is refused.
    int layer;
    const char *service;
    const char *path;  // nullptr: refused with 0x0D00
};

class ServiceCfgPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ServiceCfgPath, NamesTheLayerFileOrRefusesTheName)
{
    const PathCase &c = GetParam();
    // Filled with '#' and terminated, so after a refusal buf[0] still being '#' shows nothing was
    // written.
    char buf[4095];
    memset(buf, '#', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    OLIBCErrorSet(0, nullptr, 0);
    if (c.path) {
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(c.layer, c.service, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.path);
    } else {
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(c.layer, c.service, buf, sizeof buf), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(buf[0], '#');
    }
}

// Dots inside a name are kept, but an empty name, "." and "..", and any slash are refused, so a
// name can never point outside its layer folder.
INSTANTIATE_TEST_SUITE_P(
    Layers, ServiceCfgPath,
    ::testing::Values(PathCase{"default", 0, "web", "/usr/ovri/etc/ovriservice.d/web.cfg"},
                      PathCase{"override", 1, "web", "/usr/ovri/etc/ovriservice.override/web.cfg"},
                      PathCase{"runtime", 2, "web", "/run/ovriservice/service/web.cfg"},
                      PathCase{"dots_inside_a_name", 2, "a..b", "/run/ovriservice/service/a..b.cfg"},
                      PathCase{"layer_3", 3, "web", nullptr}, PathCase{"layer_minus_1", -1, "web", nullptr},
                      PathCase{"empty_name", 1, "", nullptr}, PathCase{"dot", 1, ".", nullptr},
                      PathCase{"dot_dot", 2, "..", nullptr}, PathCase{"slash", 0, "a/b", nullptr},
                      PathCase{"climbing", 2, "../../../etc/cron.d/job", nullptr},
                      PathCase{"trailing_slash", 2, "web/", nullptr}),
    testcase::ByRowName());

TEST(ServiceCfgPathArgs, NullArgumentsAreLoggedAndAPathIsCutToTheBuffer)
{
    sandbox::Appliance a(sandbox::Bare());
    Inside(a, [] {
        char buf[16];
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(0, nullptr, buf, sizeof buf), -1);
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(0, "web", nullptr, 16), -1);
        // A zero buffer size is refused just like a null buffer.
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(0, "web", buf, 0), -1);
        // Only checked after the last refused call; each of the three also logs, as asserted
        // below.
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        // A layer out of range is refused without a message.
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(3, "web", buf, sizeof buf), -1);
        // 16 bytes hold 15 characters plus the terminator, so "/run/ovriservice/service/web.cfg"
        // is cut to "/run/ovriservic" and the call still returns 0.
        EXPECT_EQ(OVRIServiceCfgConfigPathGet(2, "web", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "/run/ovriservic");
    });
    // One message for each null or zero argument; the out-of-range layer adds none.
    EXPECT_EQ(LoggedBy(a, "servicecfg_config_path_get"),
              (std::vector<std::string>{"Invaild Argument (((void *)0) != szServ)=[0]",
                                        "Invaild Argument (((void *)0) != szPath)=[0]",
                                        "Invaild Argument (0 < cbPath)=[0]"}));
}

// ---- Loading one layer ----

struct LoadCase {
    const char *name;
    int layer;
    const char *text;      // the layer file; nullptr: none
    const char *loaded;    // compact JSON of the result; nullptr: NULL
    // Whether the file is there after the load. It is false when none was written, and false when
    // a layer 1 or 2 file parsed to a non-object, which the loader deletes.
    bool fileStays;
    std::string message;   // logged by the loader; "" for none
};

class ServiceCfgLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ServiceCfgLoad, GivesTheObjectOrAnEmptyOneAndRemovesOnlyAWellFormedNonObject)
{
    const LoadCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    // The file is always svc.cfg, in the folder of the row's layer.
    const std::string path = c.layer == 0 ? DefaultPath("svc") : c.layer == 1 ? OverridePath("svc") : RuntimePath("svc");
    if (c.text) {
        a.writeFile(path, c.text);
    }
    const size_t from = a.syslog().size();
    Inside(a, [&] {
        OLIBCErrorSet(0, nullptr, 0);
        json_object *obj = OVRIServiceCfgRootObjectGetByLayer("svc", c.layer);
        EXPECT_EQ(Compact(obj), c.loaded ? CompactOf(c.loaded) : "NULL");
        json_object_put(obj);
    });
    // A file that was missing must still be missing, and a kept file must be unchanged byte for
    // byte.
    EXPECT_EQ(a.exists(path), c.text && c.fileStays);
    if (c.text && c.fileStays) {
        EXPECT_EQ(a.readFile(path), c.text);
    }
    std::vector<std::string> logged = LoggedBy(a, "servicecfg_root_object_get_by_layer", from);
    EXPECT_EQ(logged, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
}

// Smallest default that passes: an auto_start string and a non-empty upstart array.
const std::string kValid = "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"j\"]}}";

// A default file must validate; any failure gives NULL but leaves the file. An override or runtime
// file that is missing, empty, unparsable or null loads as {}. One that parses to an array, string
// or number gives NULL and is removed with a message.
INSTANTIATE_TEST_SUITE_P(
    Layers, ServiceCfgLoad,
    ::testing::Values(
        LoadCase{"default_valid", 0, kValid.c_str(), kValid.c_str(), true, ""},
        LoadCase{"default_missing", 0, nullptr, nullptr, false, "service config for service [svc] is not exist"},
        LoadCase{"default_array", 0, "[1]", nullptr, true, "Incorrect object format on service [svc]"},
        LoadCase{"default_not_json", 0, "{", nullptr, true,
                 "Failed to validate service file [/usr/ovri/etc/ovriservice.d/svc.cfg]"},
        LoadCase{"default_invalid", 0, "{\"auto_start\":\"yes\"}", nullptr, true,
                 "Failed to validate service file [/usr/ovri/etc/ovriservice.d/svc.cfg]"},
        LoadCase{"override_missing", 1, nullptr, "{}", false, ""},
        LoadCase{"override_object", 1, "{\"pause\":\"yes\"}", "{\"pause\":\"yes\"}", true, ""},
        LoadCase{"override_empty_file", 1, "", "{}", true, ""},
        LoadCase{"override_not_json", 1, "pause=yes\n", "{}", true, ""},
        LoadCase{"override_null", 1, "null", "{}", true, ""},
        LoadCase{"override_array", 1, "[\"a\"]", nullptr, false,
                 "Incorrect object format on service [svc] type [1] config, remove file "
                 "[/usr/ovri/etc/ovriservice.override/svc.cfg]"},
        LoadCase{"runtime_string", 2, "\"text\"", nullptr, false,
                 "Incorrect object format on service [svc] type [2] config, remove file "
                 "[/run/ovriservice/service/svc.cfg]"},
        LoadCase{"runtime_number", 2, "42\n", nullptr, false,
                 "Incorrect object format on service [svc] type [2] config, remove file "
                 "[/run/ovriservice/service/svc.cfg]"}),
    testcase::ByRowName());

TEST(ServiceCfgLoadName, ANameOutOfTheFolderLoadsNothing)
{
    sandbox::Appliance a(sandbox::Bare());
    // A valid configuration one folder up, where a climbing name would lead.
    a.writeFile("/usr/ovri/etc/evil.cfg", kValid);
    Inside(a, [] {
        // "../evil" would reach the valid file written above if it became a path; it is refused
        // with NULL and BAD_PARAMETER.
        EXPECT_EQ(OVRIServiceCfgRootObjectGetByLayer("../evil", 0), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(OVRIServiceCfgRootObjectGetByLayer(nullptr, 1), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    });
    // The refused name is logged as given.
    EXPECT_TRUE(logmatch::HasMessage(a, "Fail to get config for service [../evil]", LOG_ERR,
                                     "servicecfg_root_object_get_by_layer:# "));
}

// ---- Merge ----

struct MergeCase {
    const char *name;
    const char *overrideText;  // nullptr: no file
    const char *runtimeText;
    const char *merged;        // compact, in member order
    // False when no override was written, or when the loader removed it as a non-object.
    bool overrideStays;
};

class ServiceCfgMerge : public ::testing::TestWithParam<MergeCase> {};

// Shared by every merge row; init_job_map and required_resource are nested objects, so the rows
// can show that a later layer replaces a member whole.
const char kMergeDefault[] =
    "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},"
    "\"required_resource\":{\"volume\":[\"v1\"],\"share\":[\"s1\"]},\"display_name\":\"D\"}";

// OVRIServiceCfgRootObjectGet lays override and then runtime over the default at top level. A
// member a later layer sets replaces the earlier value and moves to the end. For example, an
// override auto_start of "no" ends up after display_name.
TEST_P(ServiceCfgMerge, LaysTopLevelMembersOverInLayerOrder)
{
    const MergeCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(DefaultPath("svc"), kMergeDefault);
    if (c.overrideText) {
        a.writeFile(OverridePath("svc"), c.overrideText);
    }
    if (c.runtimeText) {
        a.writeFile(RuntimePath("svc"), c.runtimeText);
    }
    Inside(a, [&] {
        json_object *obj = OVRIServiceCfgRootObjectGet("svc");
        EXPECT_EQ(Compact(obj), CompactOf(c.merged));
        json_object_put(obj);
    });
    EXPECT_EQ(a.exists(OverridePath("svc")), c.overrideStays);
}

// In runtime_over_override, the override turns display_name D into O and appends pause "no". The
// runtime then replaces pause with "yes" and required_resource with {share:[r]}, each moving to
// the end, which gives auto_start, init_job_map, display_name, pause, required_resource.
INSTANTIATE_TEST_SUITE_P(
    Layers, ServiceCfgMerge,
    ::testing::Values(
        MergeCase{"no_further_layers", nullptr, nullptr, kMergeDefault, false},
        MergeCase{"member_laid_over_moves_to_the_end", "{\"auto_start\":\"no\"}", nullptr,
                  "{\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},"
                  "\"required_resource\":{\"volume\":[\"v1\"],\"share\":[\"s1\"]},\"display_name\":\"D\","
                  "\"auto_start\":\"no\"}",
                  true},
        MergeCase{"nested_object_replaced_whole", "{\"init_job_map\":{\"upstart\":[\"o\"]},\"extra\":1}", nullptr,
                  "{\"auto_start\":\"yes\",\"required_resource\":{\"volume\":[\"v1\"],\"share\":[\"s1\"]},"
                  "\"display_name\":\"D\",\"init_job_map\":{\"upstart\":[\"o\"]},\"extra\":1}",
                  true},
        MergeCase{"runtime_over_override", "{\"display_name\":\"O\",\"pause\":\"no\"}",
                  "{\"pause\":\"yes\",\"required_resource\":{\"share\":[\"r\"]}}",
                  "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},"
                  "\"display_name\":\"O\",\"pause\":\"yes\",\"required_resource\":{\"share\":[\"r\"]}}",
                  true},
        MergeCase{"override_array_is_removed_and_runtime_still_applies", "[\"a\"]", "{\"display_name\":\"R\"}",
                  "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},"
                  "\"required_resource\":{\"volume\":[\"v1\"],\"share\":[\"s1\"]},\"display_name\":\"R\"}",
                  false},
        MergeCase{"unreadable_override_adds_nothing", "{\"display_name\":", "{\"pause\":\"no\"}",
                  "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"j\"],\"sysv\":[\"s\"]},"
                  "\"required_resource\":{\"volume\":[\"v1\"],\"share\":[\"s1\"]},\"display_name\":\"D\","
                  "\"pause\":\"no\"}",
                  true}),
    testcase::ByRowName());

// Merging src into dst replaces b whole and adds c. A null or non-object on either side leaves
// both objects unchanged.
TEST(ServiceCfgMergeObjects, SharesValuesThatOutliveTheSourceAndIgnoresNonObjects)
{
    json_object *dst = json_tokener_parse("{\"a\":1,\"b\":{\"x\":[1,2]}}");
    json_object *src = json_tokener_parse("{\"b\":{\"y\":[3]},\"c\":\"t\"}");
    json_object *array = json_tokener_parse("[1]");
    OVRIServiceCfgObjectMerge(src, dst);
    // Dropped before dst is read, so the check shows the merged values stay valid without src.
    json_object_put(src);
    EXPECT_EQ(Compact(dst), "{\"a\":1,\"b\":{\"y\":[3]},\"c\":\"t\"}");
    OVRIServiceCfgObjectMerge(array, dst);
    OVRIServiceCfgObjectMerge(dst, array);
    OVRIServiceCfgObjectMerge(nullptr, dst);
    OVRIServiceCfgObjectMerge(dst, nullptr);
    EXPECT_EQ(Compact(dst), "{\"a\":1,\"b\":{\"y\":[3]},\"c\":\"t\"}");
    EXPECT_EQ(Compact(array), "[1]");
    json_object_put(dst);
    json_object_put(array);
}

// With no default file there is no merged view, even though an override exists.
TEST(ServiceCfgMergeObjects, MissingDefaultFailsTheMergedView)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(OverridePath("svc"), "{\"auto_start\":\"yes\"}");
    Inside(a, [] {
        EXPECT_EQ(OVRIServiceCfgRootObjectGet("svc"), nullptr);
        EXPECT_EQ(OVRIServiceCfgRootObjectGet(nullptr), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    });
}

// ---- Atomic write ----

// The pretty layout the writer must produce for an object.
std::string Pretty(const std::string &compact)
{
    // The written file must equal json-c's pretty form of the same content exactly.
    json_object *obj = json_tokener_parse(compact.c_str());
    std::string s = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
    json_object_put(obj);
    return s;
}

// Names in a folder of the appliance that are not the given ones.
std::vector<std::string> Others(sandbox::Appliance &a, const std::string &dir, const std::string &keep)
{
    std::vector<std::string> names;
    // Read through the host path; anything the writer leaves next to the target, such as a
    // temporary file, shows up here.
    for (const auto &e : std::filesystem::directory_iterator(a.hostPath(dir))) {
        if (e.path().filename() != keep) {
            names.push_back(e.path().filename());
        }
    }
    return names;
}

TEST(ServiceCfgWrite, MakesTheFolderAndPutsPrettyJsonInPlaceWithMode0644WhateverTheUmask)
{
    sandbox::Appliance a(sandbox::Bare());
    // A regular file where the folder belongs is replaced by the folder.
    a.writeFile("/run/ovriservice", "in the way");
    const std::string content = "{\"custom\":[\"a\",\"b\"],\"pause\":\"yes\",\"n\":{\"x\":1}}";
    Inside(a, [&] {
        // Under umask 077 new files and folders would lose their group and other bits. The checks
        // below still expect 0755 folders and a 0644 file.
        umask(077);
        json_object *obj = json_tokener_parse(content.c_str());
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("svc", obj, SERVICE_CFG_LAYER_RUNTIME), 0);
        // The caller keeps its reference.
        EXPECT_EQ(Compact(obj), content);
        json_object_put(obj);
    });
    // Both folder levels must exist as root-owned 0755 directories; the top one stands where the
    // blocking file was. lstat keeps a link from passing as a folder.
    for (const std::string dir : {"/run/ovriservice", "/run/ovriservice/service"}) {
        struct stat st;
        ASSERT_EQ(lstat(a.hostPath(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
        EXPECT_EQ(st.st_uid, 0u) << dir;
        EXPECT_EQ(st.st_gid, 0u) << dir;
    }
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(RuntimePath("svc")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(a.readFile(RuntimePath("svc")), Pretty(content));
    // Only svc.cfg is left in the folder after a successful write.
    EXPECT_EQ(Others(a, kServiceRuntimeDir, "svc.cfg"), std::vector<std::string>{});
}

TEST(ServiceCfgWrite, ReplacesAWholeFileAndALinkInItsPlaceWithoutFollowingIt)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/etc/victim", "keep me\n");
    a.makeDir(kServiceOverrideDir);
    // "linked" is a symbolic link to a file outside the folder. The write must leave /etc/victim
    // as it was and put a regular file at the link's path.
    a.symlink("/etc/victim", OverridePath("linked"));
    // Longer than the new content and mode 0600. Afterwards it must hold only the new pretty text,
    // with no leftover tail, and mode 0644.
    a.writeFile(OverridePath("old"), "{\"old\":\"content that is longer than the new one\"}", 0600);
    Inside(a, [] {
        json_object *obj = json_tokener_parse("{\"n\":1}");
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("linked", obj, SERVICE_CFG_LAYER_OVERRIDE), 0);
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("old", obj, SERVICE_CFG_LAYER_OVERRIDE), 0);
        json_object_put(obj);
    });
    EXPECT_EQ(a.readFile("/etc/victim"), "keep me\n");
    for (const char *name : {"linked", "old"}) {
        struct stat st;
        ASSERT_EQ(lstat(a.hostPath(OverridePath(name)).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        EXPECT_EQ(a.readFile(OverridePath(name)), Pretty("{\"n\":1}")) << name;
    }
}

TEST(ServiceCfgWrite, AFullVolumeLeavesTheOldFileAndNoTemporaryFile)
{
    sandbox::Appliance a(sandbox::Bare());
    // A 4096-byte tmpfs over the runtime folder, so the volume can be filled.
    a.mountTmpfs(kServiceRuntimeDir, 4096);
    const std::string old = "{\"custom\":[\"qor-upgrade\"]}";
    a.writeFile(RuntimePath("svc"), old);
    // Fill what is left of the volume.
    Inside(a, [] {
        // Opened with "e" (close-on-exec). 4096-byte blocks are written until a write or flush
        // fails, which leaves the volume full.
        FILE *fp = fopen("/run/ovriservice/service/filler", "we");
        ASSERT_NE(fp, nullptr);
        std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
        }
        fclose(fp);
    });
    // More than 8192 bytes of content, larger than the whole volume, so the write fails whatever
    // space is left.
    std::string big = "{\"custom\":[\"" + std::string(8192, 'c') + "\"]}";
    Inside(a, [&] {
        json_object *obj = json_tokener_parse(big.c_str());
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("svc", obj, SERVICE_CFG_LAYER_RUNTIME), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_WRITE);
        json_object_put(obj);
    });
    // The failed write left the old content in place, and filler is the only other name in the
    // folder.
    EXPECT_EQ(a.readFile(RuntimePath("svc")), old);
    std::vector<std::string> others = Others(a, kServiceRuntimeDir, "svc.cfg");
    EXPECT_EQ(others, std::vector<std::string>{"filler"});
}

TEST(ServiceCfgWrite, RefusesNullArgumentsAndNamesOutOfTheFolder)
{
    sandbox::Appliance a(sandbox::Bare());
    Inside(a, [] {
        json_object *obj = json_tokener_parse("{\"n\":1}");
        // Climbing, dot, empty and slash names are each refused with BAD_PARAMETER.
        for (const char *name : {"../../../etc/cron.d/job", "..", ".", "", "a/b"}) {
            OLIBCErrorSet(0, nullptr, 0);
            EXPECT_EQ(OVRIServiceCfgRootObjectSet(name, obj, SERVICE_CFG_LAYER_RUNTIME), -1) << name;
            EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER) << name;
        }
        // Layer 2 is the runtime layer; layer 3 is out of range.
        EXPECT_EQ(OVRIServiceCfgRootObjectSet(nullptr, obj, 2), -1);
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("svc", nullptr, 2), -1);
        EXPECT_EQ(OVRIServiceCfgRootObjectSet("svc", obj, 3), -1);
        EXPECT_EQ(OVRIServiceCfgRootObjectWrite(nullptr, obj), -1);
        EXPECT_EQ(OVRIServiceCfgRootObjectWrite("/run/x.cfg", nullptr), -1);
        // Checked after the last call only, a null object passed to the path-based writer.
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        json_object_put(obj);
    });
    // No refused call created anything; even the runtime folder is absent, so arguments are
    // checked before any folder is made.
    EXPECT_FALSE(a.exists("/etc/cron.d/job.cfg"));
    EXPECT_FALSE(a.exists("/run/ovriservice/service"));
    EXPECT_FALSE(a.exists("/run/ovriservice/a"));
    EXPECT_FALSE(a.exists("/run/x.cfg"));
    // Only the two direct writer calls log under this source; the refused Set calls add nothing
    // there.
    EXPECT_EQ(LoggedBy(a, "servicecfg_root_object_write"),
              (std::vector<std::string>{"Invaild Argument (((void *)0) != szPath)=[0]",
                                        "Invaild Argument (NULL != pObj)=[0]"}));
}

// ---- Listing of the valid default files ----

std::vector<std::string> Listed(sandbox::Appliance &a)
{
    // Inside only reports pass or fail, so the names are written to /tmp/listed in the appliance
    // and read back on the host. They are sorted so the folder's order does not matter.
    std::vector<std::string> listed;
    Inside(a, [&] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(OVRIServiceCfgEnum(&list), 0);
        std::string all;
        for (int i = 0; i < list->nItem; ++i) {
            all += std::string(OLIBCListGet(list, i)) + "\n";
        }
        OLIBCListFree(list);
        FILE *fp = fopen("/tmp/listed", "we");
        fputs(all.c_str(), fp);
        fclose(fp);
    });
    std::vector<std::string> lines = logmatch::Lines(a.readFile("/tmp/listed"));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ServiceCfgEnum, ListsValidFilesAndMovesInvalidOnesAside)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(DefaultPath("a"), kValid);
    a.writeFile(DefaultPath("b"), "{\"auto_start\":\"yes\"}");
    a.writeFile(DefaultPath("top"), "[1]");
    a.writeFile(kServiceDefaultDir + "/notes.txt", "not a service\n");
    a.writeFile(kServiceDefaultDir + "/.cfg", "{");  // a name without a service
    // A folder named like a service file is neither listed nor moved.
    a.makeDir(DefaultPath("c"));
    // Only a.cfg is listed: b fails a rule, top is an array and .cfg does not parse, so all three
    // are moved to error/. notes.txt does not end in .cfg and stays.
    EXPECT_EQ(Listed(a), (std::vector<std::string>{DefaultPath("a")}));
    EXPECT_EQ(a.readFile(kServiceDefaultDir + "/error/b.cfg"), "{\"auto_start\":\"yes\"}");
    EXPECT_EQ(a.readFile(kServiceDefaultDir + "/error/top.cfg"), "[1]");
    EXPECT_EQ(a.readFile(kServiceDefaultDir + "/error/.cfg"), "{");
    EXPECT_FALSE(a.exists(DefaultPath("b")));
    EXPECT_TRUE(a.exists(kServiceDefaultDir + "/notes.txt"));
    EXPECT_TRUE(a.exists(DefaultPath("c")));
    // The array file produced the no-parent message, so the listing checks each file with the
    // validator's rules.
    EXPECT_TRUE(logmatch::HasMessage(a, "[(null)] is not a json type object", LOG_ERR, "servicecfg_validate:# "));

    // A second listing finds the error folder there already: that is logged,
    // and the file still goes aside, over an older one of the same name.
    a.writeFile(DefaultPath("b"), "{\"auto_start\":\"no\"}");
    const size_t from = a.syslog().size();
    EXPECT_EQ(Listed(a), (std::vector<std::string>{DefaultPath("a")}));
    EXPECT_EQ(a.readFile(kServiceDefaultDir + "/error/b.cfg"), "{\"auto_start\":\"no\"}");
    // errno 17 is EEXIST. The mkdir failure is only logged; the listing still succeeds and the
    // file still goes aside.
    EXPECT_EQ(LoggedBy(a, "servicecfg_enum", from),
              std::vector<std::string>{"Failed to mkdir [/usr/ovri/etc/ovriservice.d/error] errno=17/File exists"});
}

TEST(ServiceCfgEnum, MissingFolderFailsAndNullListIsRefused)
{
    sandbox::Appliance a(sandbox::Bare());
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        // With no default folder the call fails and leaves the list empty.
        EXPECT_EQ(OVRIServiceCfgEnum(&list), -1);
        EXPECT_EQ(list->nItem, 0);
        OLIBCListFree(list);
        // A null list pointer is refused with BAD_PARAMETER.
        EXPECT_EQ(OVRIServiceCfgEnum(nullptr), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    });
}

}  // namespace
