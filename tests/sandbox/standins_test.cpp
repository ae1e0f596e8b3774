// The platform stand-ins answer in the appliance's own forms and record
// what they were asked.
#include <gtest/gtest.h>

#include <string>

#include "tests/sandbox/appliance.h"

namespace {

// For each case it checks the exit code and the exact standard output. A missing file gives exit
// code 1 with no output, and an empty file gives a CRC and size of 0.
TEST(StandInsTest, CksumGivesTheCrc32OfEachFileAndHandsOtherUsesOn)
{
    sandbox::Appliance a;
    a.writeFile("/tmp/digits", "123456789");
    a.writeFile("/tmp/empty", "");
    a.writeFile("/tmp/big", std::string(3 << 20, 'q'));
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string out;
    };
    // The second case checks that files come out one line each, in argument order.
    const Case cases[] = {
        // The check value of the CRC-32 of ISO 3309 (zlib, Ethernet).
        {{"/usr/bin/cksum", "-o", "3", "/tmp/digits"}, 0, "3421780262 9 /tmp/digits\n"},
        {{"/usr/bin/cksum", "-o", "3", "/tmp/empty", "/tmp/digits"},
         0,
         "0 0 /tmp/empty\n3421780262 9 /tmp/digits\n"},
        // A file over many gzip blocks (zlib.crc32 of 3 MiB of "q").
        {{"/usr/bin/cksum", "-o", "3", "/tmp/big"}, 0, "1772860067 3145728 /tmp/big\n"},
        {{"/usr/bin/cksum", "-o", "3", "/tmp/missing"}, 1, ""},
        // Without "-o 3" it is this machine's cksum with its POSIX CRC.
        {{"/usr/bin/cksum", "/tmp/digits"}, 0, "930766865 9 /tmp/digits\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto r = a.run(c.argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// The state file of each device holds its partition lines, and -N picks the line of that partition
// by name, not by position. -N3 on sda finds no "/dev/sda3" even though a third line, sda10,
// exists, and fails.
TEST(StandInsTest, SfdiskPrintsThePartitionLineFromItsStateFile)
{
    sandbox::Appliance a;
    a.writeFile("/etc/standins/sfdisk/sda",
                "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n"
                "/dev/sda2 4982528 9176831 4194304 fd Linux raid autodetect\n"
                "/dev/sda10 9437184 19922943 10485760 83 Linux\n");
    a.writeFile("/etc/standins/sfdisk/md0", "/dev/md0p1 0 100 101 83 Linux\n");
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"/sbin/sfdisk", "-l", "-uS", "-N2", "/dev/sda"}, 0,
         "/dev/sda2 4982528 9176831 4194304 fd Linux raid autodetect\n"},
        {{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sda"}, 0,
         "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n"},
        {{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/md0"}, 0, "/dev/md0p1 0 100 101 83 Linux\n"},
        {{"/sbin/sfdisk", "-l", "-uS", "-N3", "/dev/sda"}, 1, ""},
        {{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sdb"}, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[3] + " " + c.argv[4]);
        auto r = a.run(c.argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Every call is logged, failed ones included, as its arguments without the program name, one
    // line per call.
    EXPECT_EQ(a.readFile("/var/log/standins/sfdisk.calls"),
              "-l -uS -N2 /dev/sda\n-l -uS -N1 /dev/sda\n-l -uS -N1 /dev/md0\n-l -uS -N3 /dev/sda\n"
              "-l -uS -N1 /dev/sdb\n");
}

TEST(StandInsTest, ModuleAndPowerToolsRecordTheirCallsAndExitAsTold)
{
    sandbox::Appliance a;
    // A status file sets the exit code, so rmmod exits 3. insmod and poweroff have none and exit
    // 0.
    a.writeFile("/etc/standins/rmmod.status", "3\n");
    EXPECT_EQ(a.run({"/sbin/insmod", "/lib/modules/ovri_bios.ko", "debug=1"}).exitCode, 0);
    EXPECT_EQ(a.run({"/sbin/insmod", "/lib/modules/igb.ko"}).exitCode, 0);
    EXPECT_EQ(a.run({"/sbin/rmmod", "ovri_bios"}).exitCode, 3);
    EXPECT_EQ(a.run({"/sbin/poweroff", "-f"}).exitCode, 0);
    EXPECT_EQ(a.readFile("/var/log/standins/insmod.calls"), "/lib/modules/ovri_bios.ko debug=1\n/lib/modules/igb.ko\n");
    EXPECT_EQ(a.readFile("/var/log/standins/rmmod.calls"), "ovri_bios\n");
    EXPECT_EQ(a.readFile("/var/log/standins/poweroff.calls"), "-f\n");
}

TEST(StandInsTest, WithoutStandInsTheMachineToolsStay)
{
    sandbox::Options o;
    o.standIns = false;
    sandbox::Appliance a(o);
    EXPECT_FALSE(a.exists("/usr/bin/cksum.machine"));
    EXPECT_FALSE(a.exists("/var/log/standins"));
}

}  // namespace
