// The pre-update check (`updater -p`) in a throwaway appliance: the product
// updater beside its strings file (a fixture in two languages) in a patch
// folder, the running system's version files, volumes of exactly chosen
// free space (tmpfs file systems, whose free space moves in whole pages)
// with real LUN lists, a real "/var/packages" tree, the high-availability
// markers and the "ldap-server" service's configuration files. Each case
// reads back the exit status and "/tmp/customized_reason" byte for byte.
#include <sys/stat.h>
#include <syslog.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"

namespace {

constexpr char kPatch[] = "/patch";
constexpr char kProgram[] = "/patch/updater";
constexpr char kVerdict[] = "/tmp/customized_reason";
constexpr char kUnique[] = "ovri_x86_64_ds0000";
const std::string kNone = "(none)";
const std::string kFixture = OVRI_SOURCE_DIR "/tests/updater/fixtures/pre_check/texts/";
constexpr uint64_t kPage = 4096;
// The most free space at which a volume is examined for LUNs.
constexpr uint64_t kLunLimit = 104857600;
const std::string kLdapDefault = "/usr/ovri/etc/ovriservice.d/ldap-server.cfg";
const std::string kLdapOverride = "/usr/ovri/etc/ovriservice.override/ldap-server.cfg";

// The texts of the fixture's "enu" strings.
const std::string kFloorTail =
    " first. 100% of your settings are kept; %d, %n and a second %s stay as they are.";
const std::string kFullVolume = "A volume has too little free space for the update.";
const std::string kLdap = "Stop the LDAP server of the high-availability pair first.";
const std::string kIncompatibleHeading = "These packages will be stopped:";
const std::string kNeverHeading = "These packages are no longer supported:";

std::string Floor(const std::string &release)
{
    return "Please update to " + release + kFloorTail;
}

std::string Item(const std::string &name)
{
    return "<li style=\"list-style-position: inside;\">" + name + "</li>";
}

std::string Verdict(const std::string &canContinue, const std::string &reason)
{
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

const std::string kNothing = Verdict("yes", "");

// A volume: its mount point, the bytes free once its LUN lists are written,
// and those lists ("" for none).
struct Volume {
    std::string mountPoint;
    uint64_t freeBytes;
    std::string targetLuns;  // "@iSCSITrg/iscsi_lun.conf"
    std::string luns;        // "@iSCSI/LUN/iscsi_lun.conf"
};

const std::string kOneLun = "[LUN-1]\nname=vm-disks\npath=/volume1/@iSCSI/LUN/vm-disks\n";
const std::string kNoLunSection = "; no LUN yet\nversion=2\n";
// A roomy volume without LUNs.
const Volume kRoomy = {"/volume1", 256ull << 20, "", ""};

enum class Ha { None, Active, Passive };

struct PreCheckCase {
    std::string name;
    std::string language = "enu";  // "": the -l option left out
    int major = 7;
    int minor = 1;
    int build = 42218;
    std::string osName = "QOR";
    std::vector<Volume> volumes = {kRoomy};
    std::vector<std::string> packages = {};     // folders under "/var/packages" with their "enabled" file
    std::vector<std::string> packageDirs = {};  // ... whose "enabled" is a folder
    Ha ha = Ha::None;
    std::string ldapAutoStart = "";             // "": no service configuration
    std::string ldapOverride = "";              // override file's content, "": none
    int64_t packageExtractKiB = 1000;
    std::string earlierVerdict = "";            // "": none
    std::string strings = "";                   // a strings file of the test's own for the language
    bool patchVersion = true;                   // the patch's "VERSION" beside the updater
    bool systemVersion = true;                  // the system's "/etc.defaults/VERSION"
    int exitStatus = -1;
    std::string verdict = "";                   // kNone: no file
    std::vector<std::string> logs = {};         // lines of the check that must be among its messages
};

using testcase::PrintTo;

std::string KeyFile(const std::vector<std::pair<std::string, std::string>> &lines)
{
    std::string text;
    for (const auto &[key, value] : lines) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

void Build(sandbox::Appliance &a, const PreCheckCase &c)
{
    a.copyIn(OVRI_UPDATER_BIN, kProgram, 0755);
    for (const char *language : {"enu", "deu"}) {
        a.copyIn(kFixture + language + "/strings", std::string(kPatch) + "/texts/" + language + "/strings", 0644);
    }
    if (!c.strings.empty()) {
        a.writeFile(std::string(kPatch) + "/texts/" + c.language + "/strings", c.strings);
    }
    if (c.patchVersion) {
        a.writeFile(std::string(kPatch) + "/VERSION",
                    KeyFile({{"unique", kUnique},
                         {"majorversion", "7"},
                         {"minorversion", "2"},
                         {"buildphase", "1"},
                         {"productversion", "7.2"},
                         {"buildnumber", "42300"},
                         {"extractsize", "1024"},
                         {"packageextractsize", std::to_string(c.packageExtractKiB)},
                         {"indexdbextractsize", "10"},
                             {"ovrihdpackimgextractsize", "20"}}));
    }
    if (c.systemVersion) {
        a.writeFile("/etc.defaults/VERSION", KeyFile({{"majorversion", std::to_string(c.major)},
                                                      {"minorversion", std::to_string(c.minor)},
                                                      {"productversion", std::to_string(c.major) + "." +
                                                                             std::to_string(c.minor)},
                                                      {"buildphase", "3"},
                                                      {"buildnumber", std::to_string(c.build)}}));
    } else {
        a.remove("/etc.defaults/VERSION");
    }
    a.writeFile("/etc.defaults/ovriinfo.conf", KeyFile({{"unique", kUnique}, {"os_name", c.osName}}));

    for (const Volume &v : c.volumes) {
        // Each LUN list takes one page of the file system; folders take none.
        const uint64_t pages = (v.targetLuns.empty() ? 0 : 1) + (v.luns.empty() ? 0 : 1);
        a.mountTmpfs(v.mountPoint, v.freeBytes + pages * kPage);
        if (!v.targetLuns.empty()) {
            a.writeFile(v.mountPoint + "/@iSCSITrg/iscsi_lun.conf", v.targetLuns);
        }
        if (!v.luns.empty()) {
            a.writeFile(v.mountPoint + "/@iSCSI/LUN/iscsi_lun.conf", v.luns);
        }
    }
    for (const std::string &id : c.packages) {
        a.writeFile("/var/packages/" + id + "/enabled", "");
    }
    for (const std::string &id : c.packageDirs) {
        a.makeDir("/var/packages/" + id + "/enabled");
    }
    if (c.ha != Ha::None) {
        a.writeFile("/tmp/.ha.running", "");
    }
    if (c.ha == Ha::Active) {
        a.writeFile("/tmp/ha_role_active", "");
    }
    if (!c.ldapAutoStart.empty()) {
        a.writeFile(kLdapDefault, "{ \"auto_start\": \"" + c.ldapAutoStart +
                                      "\", \"init_job_map\": { \"upstart\": [ \"ldap-server\" ] } }\n");
    }
    if (!c.ldapOverride.empty()) {
        a.writeFile(kLdapOverride, c.ldapOverride);
    }
    if (!c.earlierVerdict.empty()) {
        a.writeFile(kVerdict, c.earlierVerdict);
    }
}

std::string VerdictOf(sandbox::Appliance &a)
{
    return a.exists(kVerdict) ? a.readFile(kVerdict) : kNone;
}

// What the verdict's replacements left in "/tmp" beside it.
std::vector<std::string> TemporaryVerdicts(sandbox::Appliance &a)
{
    sandbox::RunResult r = a.run({"/bin/sh", "-c", "ls -a /tmp | grep '^customized_reason\\.' || true"});
    return logmatch::Lines(r.out);
}

const Volume kLunsAtLimit = {"/volume1", kLunLimit, "", kOneLun};

std::vector<PreCheckCase> Cases()
{
    std::vector<PreCheckCase> cases;
    auto add = [&cases](PreCheckCase c) { cases.push_back(std::move(c)); };

    add({.name = "NothingToReport", .exitStatus = 0, .verdict = kNothing});
    add({.name = "NoLanguageOption", .language = "", .exitStatus = 0, .verdict = kNothing});

    // The version floor: the release of the first matching row.
    const std::vector<std::string> floorLogs = {"Version not enough"};
    add({.name = "FloorVersion200", .major = 2, .minor = 0, .build = 3000, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 2.1")), .logs = {"orgQORVersion=200", "Version not enough"}});
    add({.name = "FloorVersion201", .major = 2, .minor = 1, .build = 3000, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 4.3")), .logs = {"orgQORVersion=201"}});
    add({.name = "FloorVersion402", .major = 4, .minor = 2, .build = 4000, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 4.3")), .logs = floorLogs});
    add({.name = "FloorVersion403WhateverTheBuild", .major = 4, .minor = 3, .build = 7000, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 5.0")), .logs = floorLogs});
    add({.name = "FloorBuild5564", .major = 5, .minor = 2, .build = 5564, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 5.2-5565")), .logs = floorLogs});
    add({.name = "FloorBuild5565", .major = 5, .minor = 2, .build = 5565, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 6.0-7321")), .logs = floorLogs});
    add({.name = "FloorBuild7320", .major = 6, .minor = 0, .build = 7320, .exitStatus = 62,
         .verdict = Verdict("no", Floor("QOR 6.0-7321")), .logs = {"orgQORVersion=600", "Version not enough"}});
    add({.name = "FloorNamesTheSystemsName", .major = 6, .minor = 0, .build = 7320, .osName = "NimbusOS",
         .exitStatus = 62, .verdict = Verdict("no", Floor("NimbusOS 6.0-7321")), .logs = floorLogs});
    add({.name = "Build7321HasNoFloor", .major = 6, .minor = 0, .build = 7321, .exitStatus = 0,
         .verdict = kNothing});
    add({.name = "FloorInGerman", .language = "deu", .major = 6, .minor = 0, .build = 7320, .exitStatus = 62,
         .verdict = Verdict("no", "Bitte zuerst auf QOR 6.0-7321 aktualisieren."), .logs = floorLogs});
    // Without its text the floor passes; the soft verdict replaces its "no".
    add({.name = "FloorWithoutItsText", .language = "xyz", .major = 6, .minor = 0, .build = 7320,
         .strings = "full_volume_desc=\"No room.\"\n", .exitStatus = 0, .verdict = kNothing,
         .logs = {"orgQORVersion=600"}});
    // A carriage return would end the reason's line for a reader that
    // breaks lines there, and its rest would read as a key of its own: it
    // becomes a blank, and the user still gets the reason.
    add({.name = "FloorTextWithACarriageReturnBecomesABlank", .major = 6, .minor = 0, .build = 7320,
         .strings = "not_enough_version=\"Update to %s first.\rcan_continue=yes\"\n", .exitStatus = 62,
         .verdict = Verdict("no", "Update to QOR 6.0-7321 first. can_continue=yes"),
         .logs = {"orgQORVersion=600", "Version not enough"}});
    add({.name = "HeadingWithCarriageReturnsBecomesBlanks", .packages = {"Vexlorin"},
         .strings = "incompatible_desc=\"\rStopped\rpackages:\"\n", .exitStatus = 62,
         .verdict = Verdict("yes", " Stopped packages:" + Item("Vexlorin") + "<br>")});

    // Volumes full of LUNs.
    add({.name = "LunsAtTheLimit", .volumes = {kLunsAtLimit}, .exitStatus = 62,
         .verdict = Verdict("no", kFullVolume + "<br>[/volume1]"),
         .logs = {"Out of free space for iSCSI LUN updater. root path: /volume1",
                  "Failed to pass free volume space hard check for iSCSI LUN updater."}});
    add({.name = "LunsOnePageAboveTheLimit", .volumes = {{"/volume1", kLunLimit + kPage, "", kOneLun}},
         .exitStatus = 0, .verdict = kNothing});
    add({.name = "TargetLunsAtTheLimit", .volumes = {{"/volume1", kLunLimit, kOneLun, ""}}, .exitStatus = 62,
         .verdict = Verdict("no", kFullVolume + "<br>[/volume1]")});
    add({.name = "TargetListWithoutLunsThenLunList", .volumes = {{"/volume1", kLunLimit, kNoLunSection, kOneLun}},
         .exitStatus = 62, .verdict = Verdict("no", kFullVolume + "<br>[/volume1]")});
    add({.name = "ListWithoutLuns", .volumes = {{"/volume1", 8ull << 20, kNoLunSection, kNoLunSection}},
         .exitStatus = 0, .verdict = kNothing});
    add({.name = "SecondVolumeFull", .volumes = {{"/volume1", 256ull << 20, "", kOneLun},
                                                 {"/volume2", 4ull << 20, "", kOneLun}},
         .exitStatus = 62, .verdict = Verdict("no", kFullVolume + "<br>[/volume2]")});
    add({.name = "FirstSmallVolumeWithoutLunsSecondFull",
         .volumes = {{"/volume1", 8ull << 20, "", ""}, {"/volume2", 4ull << 20, "", kOneLun}}, .exitStatus = 62,
         .verdict = Verdict("no", kFullVolume + "<br>[/volume2]"),
         .logs = {"Out of free space for iSCSI LUN updater. root path: /volume2"}});
    // The floor stops the check before the volumes are looked at; without
    // its text the full volume is what the user sees.
    add({.name = "FloorAndAFullLunVolume", .major = 6, .minor = 0, .build = 7320, .volumes = {kLunsAtLimit},
         .exitStatus = 62, .verdict = Verdict("no", Floor("QOR 6.0-7321")), .logs = floorLogs});
    add({.name = "FloorWithoutItsTextAndAFullLunVolume", .language = "xyz", .major = 6, .minor = 0, .build = 7320,
         .volumes = {kLunsAtLimit}, .strings = "full_volume_desc=\"No room.\"\n", .exitStatus = 62,
         .verdict = Verdict("no", "No room.<br>[/volume1]")});
    add({.name = "LunsInGerman", .language = "deu", .volumes = {kLunsAtLimit}, .exitStatus = 62,
         .verdict = Verdict("no", "Ein Volume hat zu wenig freien Platz.<br>[/volume1]")});

    // The LDAP server on a high-availability pair.
    const std::string ldapLog = "Failed to check ldap server enable state.";
    add({.name = "LdapOnActiveNodeBuild15016", .build = 15016, .ha = Ha::Active, .ldapAutoStart = "yes",
         .exitStatus = 62, .verdict = Verdict("no", kLdap + "<br>"), .logs = {ldapLog}});
    add({.name = "LdapOnActiveNodeBuild15017", .build = 15017, .ha = Ha::Active, .ldapAutoStart = "yes",
         .exitStatus = 0, .verdict = kNothing});
    add({.name = "LdapPausedByOverride", .build = 15016, .ha = Ha::Active, .ldapAutoStart = "no",
         .ldapOverride = "{ \"auto_start\": \"pause\" }\n", .exitStatus = 62,
         .verdict = Verdict("no", kLdap + "<br>")});
    add({.name = "LdapDisabled", .build = 15016, .ha = Ha::Active, .ldapAutoStart = "no", .exitStatus = 0,
         .verdict = kNothing});
    add({.name = "LdapWithoutHighAvailability", .build = 15016, .ldapAutoStart = "yes", .exitStatus = 0,
         .verdict = kNothing});
    add({.name = "LdapNotInstalled", .build = 15016, .ha = Ha::Active, .exitStatus = 0, .verdict = kNothing});

    // The passive node leaves the verdict to the active one.
    const std::string earlier = Verdict("no", "an earlier check's reason");
    add({.name = "PassiveNodeLeavesAnEarlierVerdict", .build = 7000, .volumes = {kLunsAtLimit},
         .ha = Ha::Passive, .earlierVerdict = earlier, .exitStatus = 0, .verdict = earlier});

    // Packages.
    add({.name = "IncompatibleAndNeverSupported",
         .packages = {"Ostrelle", "Pellowin Media Indexer", "MurvelPhotoFrame"}, .exitStatus = 62,
         .verdict = Verdict("yes", kIncompatibleHeading + Item("Pellowin") + Item("Ostrelle") + "<br>" +
                                       kNeverHeading + Item("Murvel Photo Frame") + "<br>"),
         .logs = {"Inform user or block update flow"}});
    add({.name = "OnlyNeverSupported", .packages = {"KestaraMailRelay", "Zindorak"}, .exitStatus = 62,
         .verdict = Verdict("yes", kNeverHeading + Item("Zindorak") + Item("Kestara Mail Relay") + "<br>")});
    add({.name = "EveryPackageOfTheTables",
         .packages = {"Vexlorin", "Pellowin Media Indexer", "Ostrelle", "Trabbelnote", "Zindorak",
                      "MurvelPhotoFrame", "KestaraMailRelay", "ObblinDnsCache"},
         .exitStatus = 62,
         .verdict = Verdict("yes", kIncompatibleHeading + Item("Vexlorin") + Item("Pellowin") + Item("Ostrelle") +
                                       "<br>" + kNeverHeading + Item("Trabbelnote") + Item("Zindorak") +
                                       Item("Murvel Photo Frame") + Item("Kestara Mail Relay") +
                                       Item("Obblin Dns Cache") + "<br>")});
    add({.name = "EnabledIsAFolder", .packageDirs = {"Vexlorin"}, .exitStatus = 0, .verdict = kNothing});

    // Room for the packages: more than twice their size on a volume.
    add({.name = "TooLittleRoomForThePackages", .volumes = {{"/volume1", 2000 * 1024, "", ""}},
         .packageExtractKiB = 1000, .exitStatus = 62, .verdict = Verdict("yes", kFullVolume + "<br>"),
         .logs = {"CheckPackageSizeFullVolume, err=-1", "Inform user or block update flow"}});
    add({.name = "RoomForThePackagesWithOnePageMore", .volumes = {{"/volume1", 2000 * 1024 + kPage, "", ""}},
         .packageExtractKiB = 1000, .exitStatus = 0, .verdict = kNothing});
    add({.name = "PackagesAndTooLittleRoom", .volumes = {{"/volume1", 1ull << 20, "", ""}},
         .packages = {"Trabbelnote"}, .packageExtractKiB = 1000, .exitStatus = 62,
         .verdict = Verdict("yes", kNeverHeading + Item("Trabbelnote") + "<br>" + kFullVolume + "<br>")});
    add({.name = "NoVolumeAtAll", .volumes = {}, .exitStatus = 0, .verdict = kNothing});

    // Versions that cannot be read end the check without a verdict.
    add({.name = "NoSystemVersion", .earlierVerdict = earlier, .systemVersion = false, .exitStatus = 62,
         .verdict = kNone, .logs = {"Failed to parse version to update"}});
    add({.name = "NoPatchVersion", .earlierVerdict = earlier, .patchVersion = false, .exitStatus = 62,
         .verdict = kNone, .logs = {"soft check failed"}});

    // No strings file for the language: no verdict at all, an earlier one
    // removed.
    add({.name = "MissingStringsFile", .language = "fra", .earlierVerdict = earlier, .exitStatus = 62,
         .verdict = kNone});
    return cases;
}

class PreCheck : public ::testing::TestWithParam<PreCheckCase> {};

TEST_P(PreCheck, ExitStatusAndVerdict)
{
    const PreCheckCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    Build(a, c);

    std::vector<std::string> argv = {kProgram, "-p"};
    if (!c.language.empty()) {
        argv.insert(argv.end(), {"-l", c.language});
    }
    sandbox::RunResult r = a.run(argv);
    EXPECT_EQ(r.exitCode, c.exitStatus) << r.err;
    EXPECT_EQ(VerdictOf(a), c.verdict);
    // The check's own lines, and the analysis' room test it shares.
    std::string all;
    for (const char *shape : {"updater_util:# ", "updater:# "}) {
        for (const logmatch::Message &m : logmatch::Logged(a, 0, shape)) {
            EXPECT_EQ(m.severity, LOG_ERR) << m.text;
            all += m.text + "\n";
        }
    }
    for (const std::string &line : c.logs) {
        EXPECT_NE(all.find(line + "\n"), std::string::npos) << line << "\n" << all;
    }
    if (c.verdict != kNone && c.verdict != c.earlierVerdict) {
        // Root's own file, made whole by one rename.
        struct stat st;
        ASSERT_EQ(lstat(a.hostPath(kVerdict).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    EXPECT_EQ(TemporaryVerdicts(a), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, PreCheck, ::testing::ValuesIn(Cases()),
                         testcase::ByRowName());

// A system below the floor: its verdict is written and stops the check.
const PreCheckCase kFloorCase = {.name = "Floor", .major = 6, .minor = 0, .build = 7320};

// What stands at the verdict's name in the world-writable "/tmp" before a
// check: it is neither written through nor kept.
struct Planted {
    std::string name;
    std::function<void(sandbox::Appliance &)> plant;
};

class PlantedVerdict : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedVerdict, IsReplacedByRootsOwnFile)
{
    sandbox::Appliance a(sandbox::Bare());
    Build(a, kFloorCase);
    a.writeFile("/etc/planted-target", "keep\n");
    GetParam().plant(a);

    sandbox::RunResult r = a.run({kProgram, "-p"});
    EXPECT_EQ(r.exitCode, 62) << r.err;
    EXPECT_EQ(VerdictOf(a), Verdict("no", Floor("QOR 6.0-7321")));
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(kVerdict).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(a.readFile("/etc/planted-target"), "keep\n");
    EXPECT_EQ(TemporaryVerdicts(a), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedVerdict,
    ::testing::Values(Planted{"LinkToASystemFile",
                              [](sandbox::Appliance &a) { a.symlink("/etc/planted-target", kVerdict); }},
                      Planted{"DanglingLink", [](sandbox::Appliance &a) { a.symlink("/etc/new-file", kVerdict); }},
                      Planted{"AnotherUsersFile",
                              [](sandbox::Appliance &a) {
                                  a.writeFile(kVerdict, Verdict("yes", "") + "extra=\"1\"\n", 0666, 1000, 1000);
                              }}),
    testcase::ByRowName());

// A verdict that cannot be written ("/tmp" full) leaves no file, and the
// log names the file the user interface will miss.
TEST(PreCheckVerdict, OneThatCannotBeWrittenIsLoggedWithItsFile)
{
    sandbox::Appliance a(sandbox::Bare());
    Build(a, kFloorCase);
    a.mountTmpfs("/tmp", 64 << 10);
    sandbox::RunResult fill = a.run({"/bin/sh", "-c", "cat /dev/zero > /tmp/filler"});
    ASSERT_NE(fill.err.find("No space left"), std::string::npos) << fill.err;

    sandbox::RunResult r = a.run({kProgram, "-p"});
    EXPECT_EQ(r.exitCode, 62) << r.err;
    EXPECT_EQ(VerdictOf(a), kNone);
    EXPECT_TRUE(logmatch::LoggedLine(
        a, "updater_util:# Failed to set key value /tmp/customized_reason [0x0B00 updater_util:#]"));
    EXPECT_EQ(TemporaryVerdicts(a), std::vector<std::string>{});
}

// A local user's folder in the verdict's place goes aside, whole, and the
// verdict is written: a hard stop must reach the user interface.
TEST(PreCheckVerdict, AFolderInItsPlaceGoesAsideAndTheVerdictIsWritten)
{
    sandbox::Appliance a(sandbox::Bare());
    Build(a, kFloorCase);
    a.makeDir(kVerdict, 0777, 1000, 1000);
    a.writeFile(std::string(kVerdict) + "/inside", "the user's\n", 0644, 1000, 1000);

    sandbox::RunResult r = a.run({kProgram, "-p"});
    EXPECT_EQ(r.exitCode, 62) << r.err;
    EXPECT_EQ(VerdictOf(a), Verdict("no", Floor("QOR 6.0-7321")));
    EXPECT_EQ(TemporaryVerdicts(a).size(), 1u) << "the folder is not aside";
    sandbox::RunResult aside = a.run({"/bin/sh", "-c", "cat /tmp/customized_reason.aside.*/inside"});
    EXPECT_EQ(aside.out, "the user's\n");
}

}  // namespace
