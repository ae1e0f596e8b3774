// The service queries in the appliance sandbox: the service list, the run
// key and the enabled test, the package test, string members and the
// config-info lists read from the merged configuration and written into
// the layer that owns them.
#include <json-c/json.h>
#include <syslog.h>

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

using sandbox::kServiceDefaultDir;
using sandbox::kServiceOverrideDir;
using sandbox::kServiceRuntimeDir;
using sandbox::validDefault;

// Picks a layer's folder by index: 0 is the default layer, 1 the override layer and any other
// value the runtime layer, so LayerPath(1, "svc") gives kServiceOverrideDir + "/svc.cfg".
std::string LayerPath(int layer, const std::string &name)
{
    const std::string &dir = layer == 0 ? kServiceDefaultDir : layer == 1 ? kServiceOverrideDir : kServiceRuntimeDir;
    return dir + "/" + name + ".cfg";
}

// Runs the checks inside the appliance; the test fails with them.
void Inside(sandbox::Appliance &a, const std::function<void()> &checks)
{
    // HasFailure is true once any check of the current test has failed, so the callable answers 1
    // after a failed check and this EXPECT_EQ turns that answer into a failure of the test outside
    // the appliance.
    EXPECT_EQ(a.call([&] {
        checks();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
}

// The strings of a list, in order.
std::vector<std::string> Items(OLIBC_STR_LIST *list)
{
    std::vector<std::string> items;
    // A null list gives an empty vector; otherwise nItem bounds the loop and the strings keep the
    // list's order.
    for (int i = 0; list && i < list->nItem; ++i) {
        items.push_back(OLIBCListGet(list, i));
    }
    return items;
}

// Compares JSON by content rather than by spelling: the text is parsed and printed back in
// json-c's plain form, so spaces and line breaks in a layer file do not matter; text that does not
// parse becomes "NULL".
std::string CompactOf(const std::string &text)
{
    json_object *obj = json_tokener_parse(text.c_str());
    std::string s = obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "NULL";
    json_object_put(obj);
    return s;
}

// ---- Run key, enabled and package tests ----

struct FlagCase {
    const char *name;
    const char *defaultMembers;  // beside the required ones (auto_start "yes" among them)
    const char *overrideText;    // nullptr: no file
    // The rows use three run keys: 1 when auto_start reads yes and pause is not yes, 2 for no, and
    // 3 for pause or for yes with a yes pause; enabled is 1 for keys 1 and 3 and 0 for key 2 or a
    // failed read.
    int runKey;                  // 0: the run key fails
    int code;                    // recorded when the run key fails; 0 none
    int enabled;
    // Rows give 1 only when is_package is exactly the lowercase string "yes"; "Yes", "yes " and
    // true all give 0 without failing the run key.
    int package;
};

using testcase::PrintTo;

class ServiceFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ServiceFlags, RunKeyEnabledAndPackageFromTheMergedConfiguration)
{
    const FlagCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    // The default layer always exists; the override, when the row has one, is merged over it, so
    // an override auto_start replaces the default's "yes".
    a.writeFile(LayerPath(0, "svc"), validDefault(c.defaultMembers));
    if (c.overrideText) {
        a.writeFile(LayerPath(1, "svc"), c.overrideText);
    }
    Inside(a, [&] {
        int runKey = 0;
        // Clears the recorded error first, so a row expecting code 0 shows the call recorded none
        // rather than keeping an older one.
        OLIBCErrorSet(0, nullptr, 0);
        // A failed read returns -1 and, per the rows, leaves runKey at its starting 0; a good read
        // returns 0 and stores 1, 2 or 3.
        EXPECT_EQ(OVRIServiceCfgServiceRunkeyGet("svc", &runKey), c.runKey ? 0 : -1);
        EXPECT_EQ(runKey, c.runKey);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
        EXPECT_EQ(OVRIServiceIsEnabled("svc"), c.enabled);
        EXPECT_EQ(OVRIServiceIsPackage("svc"), c.package);
    });
}

// Worked rows: "pauser" is read only to its first five characters, "pause", so it gives key 3;
// "yes it is" cut to five is "yes i", which is not yes, so the key stays 1; "yes " with its
// trailing blank fails with OLIBC_ERR_FORMAT; a null auto_start fails with no code recorded.
INSTANTIATE_TEST_SUITE_P(
    Members, ServiceFlags,
    ::testing::Values(
        FlagCase{"yes", "", nullptr, 1, 0, 1, 0},
        FlagCase{"upper_yes_paused", "", "{\"auto_start\":\"YES\",\"pause\":\"Yes\"}", 3, 0, 1, 0},
        FlagCase{"yes_pause_no", "\"pause\":\"no\"", nullptr, 1, 0, 1, 0},
        FlagCase{"no", "", "{\"auto_start\":\"No\"}", 2, 0, 0, 0},
        FlagCase{"pause", "", "{\"auto_start\":\"PAUSE\"}", 3, 0, 1, 0},
        FlagCase{"five_characters_read", "", "{\"auto_start\":\"pauser\"}", 3, 0, 1, 0},
        FlagCase{"pause_cut_to_five_characters_is_no_yes", "\"pause\":\"yes it is\"", nullptr, 1, 0, 1, 0},
        FlagCase{"trailing_blank", "", "{\"auto_start\":\"yes \"}", 0, OLIBC_ERR_FORMAT, 0, 0},
        FlagCase{"unknown_word", "", "{\"auto_start\":\"maybe\"}", 0, OLIBC_ERR_FORMAT, 0, 0},
        FlagCase{"auto_start_not_a_string", "", "{\"auto_start\":true}", 0, OLIBC_ERR_FORMAT, 0, 0},
        FlagCase{"auto_start_null", "", "{\"auto_start\":null}", 0, 0, 0, 0},
        FlagCase{"pause_not_a_string", "\"pause\":1", nullptr, 0, OLIBC_ERR_FORMAT, 0, 0},
        FlagCase{"package", "\"is_package\":\"yes\"", nullptr, 1, 0, 1, 1},
        FlagCase{"package_from_runtime_layer_alike", "", "{\"is_package\":\"yes\",\"auto_start\":\"no\"}", 2, 0, 0,
                 1},
        FlagCase{"package_capital", "\"is_package\":\"Yes\"", nullptr, 1, 0, 1, 0},
        FlagCase{"package_trailing_blank", "\"is_package\":\"yes \"", nullptr, 1, 0, 1, 0},
        FlagCase{"package_true", "\"is_package\":true", nullptr, 1, 0, 1, 0}),
    testcase::ByRowName());

// A missing service leaves the out value at 7 and gives 0 from both tests; null arguments record
// OLIBC_ERR_BAD_PARAMETER, and each test called with a null name logs an error under its own
// function's tag.
TEST(ServiceFlagsErrors, MissingServiceAndNullNames)
{
    sandbox::Appliance a(sandbox::Bare());
    Inside(a, [] {
        int runKey = 7;
        EXPECT_EQ(OVRIServiceCfgServiceRunkeyGet("none", &runKey), -1);
        EXPECT_EQ(runKey, 7);
        EXPECT_EQ(OVRIServiceIsEnabled("none"), 0);
        EXPECT_EQ(OVRIServiceIsPackage("none"), 0);
        // A null out pointer is refused with -1, and the code read after it is
        // OLIBC_ERR_BAD_PARAMETER.
        EXPECT_EQ(OVRIServiceCfgServiceRunkeyGet("none", nullptr), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(OVRIServiceIsEnabled(nullptr), 0);
        EXPECT_EQ(OVRIServiceIsPackage(nullptr), 0);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    });
    // Checked after the call returns, in the appliance's syslog; the two messages differ only in
    // the tag that names the test function.
    EXPECT_TRUE(logmatch::HasMessage(a, "Invaild Argument (((void *)0) != szService)=[0]", LOG_ERR,
                                     "service_is_enabled:# "));
    EXPECT_TRUE(logmatch::HasMessage(a, "Invaild Argument (((void *)0) != szService)=[0]", LOG_ERR,
                                     "service_is_package:# "));
}

// ---- String members ----

TEST(ServiceStringValue, CopiesCutsOrLeavesTheBufferAlone)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(LayerPath(0, "svc"), validDefault("\"display_name\":\"Photo Library\",\"n\":5"));
    Inside(a, [] {
        // The buffer starts as "unset" so that each refusal below can be shown to leave it
        // untouched.
        char buf[8] = "unset";
        // A value longer than the buffer is cut to size - 1 bytes plus the terminator: "Photo
        // Library" in 8 bytes becomes "Photo L", and the result is still 1.
        EXPECT_EQ(OVRIServiceCfgStringValueGet("svc", "display_name", buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "Photo L");
        snprintf(buf, sizeof buf, "unset");
        // An absent member returns 0, distinct from the -1 of a member that exists but is not a
        // string.
        EXPECT_EQ(OVRIServiceCfgStringValueGet("svc", "absent", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "unset");
        EXPECT_EQ(OVRIServiceCfgStringValueGet("svc", "n", buf, sizeof buf), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORMAT);
        EXPECT_STREQ(buf, "unset");
        // A zero size is refused as a bad parameter before anything is copied.
        EXPECT_EQ(OVRIServiceCfgStringValueGet("svc", "display_name", buf, 0), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(OVRIServiceCfgStringValueGet("none", "display_name", buf, sizeof buf), -1);
    });
}

// ---- Service list ----

TEST(ServiceEnum, NamesTheValidServicesAndMovesTheInvalidOnesAside)
{
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installFixtureServices(a);
    Inside(a, [] {
        // The list is passed by address for OVRIServiceEnum to fill; the names expected are the
        // fixtures not starting with "bad-", in alphabetical order.
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        list->sortType = 1;
        EXPECT_EQ(OVRIServiceEnum(&list), 0);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"app-almost", "pkg-array-override", "pkg-clean",
                                                         "pkg-default", "pkg-override", "pkg-runtime", "web-server"}));
        OLIBCListFree(list);
        EXPECT_EQ(OVRIServiceEnum(nullptr), -1);
    });
    // After the enumeration every fixture whose name starts with "bad-" sits under the default
    // folder's "error" subfolder and has no default-layer file, while every other fixture keeps
    // its file in place.
    for (const sandbox::ServiceFiles &s : sandbox::fixtureServices()) {
        // rfind with position 0 matches only at the start, so this is a starts-with test.
        const bool bad = s.name.rfind("bad-", 0) == 0;
        EXPECT_EQ(a.exists(kServiceDefaultDir + "/error/" + s.name + ".cfg"), bad) << s.name;
        EXPECT_EQ(a.exists(LayerPath(0, s.name)), !bad) << s.name;
    }
}

// ---- Config-info lists ----

struct InfoCase {
    const char *name;
    // A single bit that selects one list; the table uses 0x001 through 0x100.
    int type;
    int layer;             // the layer the write goes to
    const char *written;   // compact JSON of that layer file after writing ["x","y"]
};

class ServiceConfigInfo : public ::testing::TestWithParam<InfoCase> {};

// Every list is written into its own layer only, in its own place, and read
// back from the merged view without the default's entries of that list.
TEST_P(ServiceConfigInfo, WritesTheOwningLayerAndReadsTheMergedList)
{
    const InfoCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    // Every list starts with one default entry (u0, v0, c0 and so on), so reading back exactly x
    // and y shows that the written layer's list replaces the default's rather than adding to it.
    const std::string defaultText =
        "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"u0\"],\"sysv\":[\"s0\"]},"
        "\"required_resource\":{\"volume\":[\"v0\"],\"share\":[\"h0\"]},\"custom\":[\"c0\"],"
        "\"required_ovriservice\":[\"r0\"],\"conflict_ovriservice\":[\"k0\"],\"firewall_section_map\":[\"f0\"],"
        "\"request_service\":[\"q0\"]}";
    a.writeFile(LayerPath(0, "svc"), defaultText);
    // The layer that is not written gets a small file that must come out byte for byte unchanged:
    // the runtime layer when the row writes the override, otherwise the override.
    const std::string other = c.layer == 1 ? LayerPath(2, "svc") : LayerPath(1, "svc");
    a.writeFile(other, "{\"pause\":\"no\"}");
    Inside(a, [&] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        OLIBCListAppend(&list, "x");
        OLIBCListAppend(&list, "y");
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", c.type, list), 0);
        // Empties the same list, so the read-back starts from zero items.
        OLIBCListReset(list);
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", c.type, &list), 0);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"x", "y"}));
        OLIBCListFree(list);
    });
    // The written layer holds only the member the write created, nested as the row shows, such as
    // {"init_job_map":{"upstart":["x","y"]}}.
    EXPECT_EQ(CompactOf(a.readFile(LayerPath(c.layer, "svc"))), CompactOf(c.written));
    EXPECT_EQ(a.readFile(other), "{\"pause\":\"no\"}");
    EXPECT_EQ(a.readFile(LayerPath(0, "svc")), defaultText);
}

// Only the custom list (0x080) is written to the runtime layer; every other list goes to the
// override layer.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceConfigInfo,
    ::testing::Values(InfoCase{"volume", 0x001, 1, "{\"required_resource\":{\"volume\":[\"x\",\"y\"]}}"},
                      InfoCase{"share", 0x002, 1, "{\"required_resource\":{\"share\":[\"x\",\"y\"]}}"},
                      InfoCase{"upstart", 0x004, 1, "{\"init_job_map\":{\"upstart\":[\"x\",\"y\"]}}"},
                      InfoCase{"sysv", 0x008, 1, "{\"init_job_map\":{\"sysv\":[\"x\",\"y\"]}}"},
                      InfoCase{"required_service", 0x010, 1, "{\"required_ovriservice\":[\"x\",\"y\"]}"},
                      InfoCase{"conflict_service", 0x020, 1, "{\"conflict_ovriservice\":[\"x\",\"y\"]}"},
                      InfoCase{"firewall", 0x040, 1, "{\"firewall_section_map\":[\"x\",\"y\"]}"},
                      InfoCase{"custom", 0x080, 2, "{\"custom\":[\"x\",\"y\"]}"},
                      InfoCase{"request_service", 0x100, 1, "{\"request_service\":[\"x\",\"y\"]}"}),
    testcase::ByRowName());

TEST(ServiceConfigInfoRead, AddsNoDuplicatesSkipsNonStringsAndFailsOnAContainerOfTheWrongKind)
{
    sandbox::Appliance a(sandbox::Bare());
    // The custom array mixes strings with a number, a null, an object and a repeated "a"; a read
    // keeps strings only and skips duplicates, so one read gives a, b.
    a.writeFile(LayerPath(0, "svc"), validDefault("\"custom\":[\"a\",1,\"b\",null,\"a\",{}]"));
    a.writeFile(LayerPath(0, "bare"), validDefault());
    a.writeFile(LayerPath(0, "str"), validDefault("\"required_resource\":{\"volume\":[\"v\"]}"));
    a.writeFile(LayerPath(1, "str"), "{\"required_resource\":\"none\"}");
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", SERVICE_CFG_TYPE_CUSTOM, &list), 0);
        // A second read into the same list appends nothing, since a and b are already in it.
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", SERVICE_CFG_TYPE_CUSTOM, &list), 0);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
        // No required_resource: nothing to add, and no failure.
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("bare", SERVICE_CFG_TYPE_VOLUME, &list), 0);
        // The volume read of a service without required_resource added nothing, so the two earlier
        // items remain.
        EXPECT_EQ(list->nItem, 2);
        // An override that turns required_resource into a string.
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("str", SERVICE_CFG_TYPE_VOLUME, &list), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORMAT);
        // 0x003 sets two bits, 0 sets none, 0x200 is a bit above the table and -1 sets every bit;
        // each is refused by both get and set with OLIBC_ERR_BAD_PARAMETER.
        for (int type : {0x003, 0, 0x200, -1}) {
            OLIBCErrorSet(0, nullptr, 0);
            EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", type, &list), -1) << type;
            EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER) << type;
            EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", type, list), -1) << type;
            EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER) << type;
        }
        OLIBC_STR_LIST *none = nullptr;
        // A null list pointer is refused with -1.
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", SERVICE_CFG_TYPE_CUSTOM, &none), -1);
        // A missing service fails and leaves the list's a and b as they were.
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("none", SERVICE_CFG_TYPE_CUSTOM, &list), -1);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
        OLIBCListFree(list);
    });
    // None of the refused Set calls created a runtime layer file for the service.
    EXPECT_FALSE(a.exists(LayerPath(2, "svc")));
}

TEST(ServiceConfigInfoRead, ArrayToListCountsTheListsItems)
{
    // "l" holds a, b, a repeated a and the number 2; "s" is a string member.
    json_object *obj = json_tokener_parse("{\"l\":[\"a\",\"b\",\"a\",2],\"s\":\"a\"}");
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    OLIBCListAppend(&list, "z");
    // The result is the list's item count after appending, not the number added: "z" plus a and b
    // gives 3, while the repeated a and the number are skipped.
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(obj, "l", &list), 3);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"z", "a", "b"}));
    // A member that is not an array returns 0, as an absent one does, and neither adds to the
    // list.
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(obj, "s", &list), 0);
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(obj, "absent", &list), 0);
    // Each null argument returns -1; after all of these calls the list still holds its 3 items.
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(nullptr, "l", &list), -1);
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(obj, nullptr, &list), -1);
    EXPECT_EQ(OVRIServiceCfgListGetFromArray(obj, "l", nullptr), -1);
    EXPECT_EQ(list->nItem, 3);
    OLIBCListFree(list);
    json_object_put(obj);
}

TEST(ServiceConfigInfoWrite, EmptyCustomListDeletesOnlyTheRuntimeMember)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(LayerPath(0, "svc"), validDefault("\"custom\":[\"from-default\"]"));
    a.writeFile(LayerPath(2, "svc"), "{\"custom\":[\"qor-upgrade\"],\"pause\":\"no\"}");
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        // An empty list removes the custom member from the runtime layer instead of storing an
        // empty array, so the merged read finds the default's list again.
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", SERVICE_CFG_TYPE_CUSTOM, list), 0);
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", SERVICE_CFG_TYPE_CUSTOM, &list), 0);
        // The default's list shows through again.
        EXPECT_EQ(Items(list), std::vector<std::string>{"from-default"});
        OLIBCListFree(list);
        // A null list is accepted as well, returning 0 when the member is already gone.
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", SERVICE_CFG_TYPE_CUSTOM, nullptr), 0);
    });
    // The runtime file keeps its other member, pause.
    EXPECT_EQ(CompactOf(a.readFile(LayerPath(2, "svc"))), "{\"pause\":\"no\"}");
}

TEST(ServiceConfigInfoWrite, VolumeListInAnOverrideHidesTheDefaultShares)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(LayerPath(0, "svc"), validDefault("\"required_resource\":{\"volume\":[\"v0\"],\"share\":[\"h0\"]}"));
    // Here the override's required_resource is an array, not an object.
    a.writeFile(LayerPath(1, "svc"), "{\"required_resource\":[\"not an object\"],\"display_name\":\"D\"}");
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        OLIBCListAppend(&list, "v1");
        // Setting the volume list replaces that array with an object holding only volume and keeps
        // display_name.
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", SERVICE_CFG_TYPE_VOLUME, list), 0);
        OLIBCListReset(list);
        // The override's required_resource now has no share member and still covers the default's
        // whole object, so the merged share list is empty.
        EXPECT_EQ(OVRIServiceCfgConfigInfoGet("svc", SERVICE_CFG_TYPE_SHARE, &list), 0);
        EXPECT_EQ(list->nItem, 0);
        OLIBCListFree(list);
    });
    EXPECT_EQ(CompactOf(a.readFile(LayerPath(1, "svc"))),
              "{\"display_name\":\"D\",\"required_resource\":{\"volume\":[\"v1\"]}}");
}

TEST(ServiceConfigInfoWrite, CustomListOfAServiceWithoutRuntimeFolderMakesIt)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(LayerPath(0, "svc"), validDefault());
    // Stops the test if the runtime folder already exists, because the point is that Set creates
    // it.
    ASSERT_FALSE(a.exists("/run/ovriservice"));
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        OLIBCListAppend(&list, "qor-upgrade");
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("svc", SERVICE_CFG_TYPE_CUSTOM, list), 0);
        OLIBCListFree(list);
    });
    // The new runtime file holds only the custom member.
    EXPECT_EQ(CompactOf(a.readFile(LayerPath(2, "svc"))), "{\"custom\":[\"qor-upgrade\"]}");
}

TEST(ServiceConfigInfoWrite, ALayerThatCannotBeLoadedIsLeftAsItWas)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(LayerPath(0, "svc"), validDefault());
    Inside(a, [] {
        OLIBC_STR_LIST *list = OLIBCListAlloc(512);
        OLIBCListAppend(&list, "x");
        // A name with a parent-folder step fails to load a layer: -1, nothing written and the
        // error logged below.
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet("../svc", SERVICE_CFG_TYPE_CUSTOM, list), -1);
        // A null name is refused as OLIBC_ERR_BAD_PARAMETER.
        EXPECT_EQ(OVRIServiceCfgConfigInfoSet(nullptr, SERVICE_CFG_TYPE_CUSTOM, list), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        OLIBCListFree(list);
    });
    EXPECT_FALSE(a.exists("/run/ovriservice/svc.cfg"));
    EXPECT_TRUE(logmatch::HasMessage(a, "Failed to get json object for set service config info", LOG_ERR,
                                     "servicecfg_config_info_set:# "));
}

}  // namespace
