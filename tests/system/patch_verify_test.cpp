// A patch directory verified against its "checksum.ovri" inside the
// appliance, where "/usr/bin/cksum" is the appliance's checksum tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/standins.h"

namespace {

using testsupport::RecordedCalls;

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

class PatchVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        a_ = std::make_unique<sandbox::Appliance>();
        a_->writeFile("/patch/zImage", Pattern(10000, 1));
        a_->writeFile("/patch/rd.gz", Pattern(5, 2));
        a_->writeFile("/patch/empty", "");
        a_->symlink("zImage", "/patch/link");
        ASSERT_EQ(mkfifo(a_->hostPath("/patch/fifo").c_str(), 0600), 0);
    }

    // The line the updater writes for a file: the tool's output line, the
    // size plus the sample offset and the sample value. position -1 asks
    // for a random offset, as the updater does.
    std::string line(const std::string &name, int64_t position = -1)
    {
        std::string tool;
        struct stat st;
        EXPECT_EQ(lstat(a_->hostPath("/patch/" + name).c_str(), &st), 0) << name;
        if (S_ISREG(st.st_mode)) {
            sandbox::RunOptions ro;
            ro.cwd = "/patch";
            sandbox::RunResult r = a_->run({"/usr/bin/cksum", "-o", "3", "--", name}, ro);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            tool = r.out.substr(0, r.out.find('\n'));
        } else {
            tool = "0 " + std::to_string(S_ISLNK(st.st_mode) ? st.st_size : 0) + " " + name;
        }
        int64_t offset = position, value = 0, size = 0;
        EXPECT_EQ(OvricksumFileSample(a_->hostPath("/patch/" + name).c_str(), &offset, &value, &size), 0) << name;
        return tool + " " + std::to_string(size + offset) + " " + std::to_string(value) + "\n";
    }

    // The trailer of the given lines: totals of fields 2, 4 and 5.
    static std::string trailer(const std::string &lines)
    {
        long long sizes = 0, positions = 0, values = 0;
        size_t at = 0;
        while (at < lines.size()) {
            size_t end = lines.find('\n', at);
            char crc[32], name[256];
            long long s, p, v;
            if (sscanf(lines.substr(at, end - at).c_str(), "%31s %lld %255s %lld %lld", crc, &s, name, &p, &v) == 5) {
                sizes += s;
                positions += p;
                values += v;
            }
            at = end + 1;
        }
        return "# Ovricksum " + std::to_string(sizes) + " " + std::to_string(positions) + " " +
               std::to_string(values) + "\n";
    }

    // The codes have a zero low byte; only the high byte fits an exit status.
    int verify(int mode = 0)
    {
        return a_->call([mode] { return OvricksumListVerify("/patch", mode) >> 8; }) << 8;
    }

    std::unique_ptr<sandbox::Appliance> a_;
};

TEST_F(PatchVerify, CorrectListVerifies)
{
    const std::string lines = line("zImage") + line("rd.gz") + line("empty") + line("link") + line("fifo");
    a_->writeFile("/patch/checksum.ovri", lines);
    EXPECT_EQ(verify(0), 0);
    EXPECT_EQ(a_->call([] { return OvricksumDirVerify("/patch") >> 8; }), 0);
    EXPECT_EQ(verify(1), OLIBC_ERR_CHECKSUM);  // a trailer is required there

    a_->writeFile("/patch/checksum.ovri", lines + trailer(lines));
    EXPECT_EQ(verify(0), 0);
    EXPECT_EQ(verify(1), 0);
}

struct Damage {
    const char *what;
    std::function<void(sandbox::Appliance &)> damage;
    int code;
};

TEST_F(PatchVerify, EachDamageGivesItsCode)
{
    // zImage is sampled at offset 5000, so that the damage is placed
    // deliberately: inside or outside the sampled bytes.
    const std::string lines = line("zImage", 10000 + 5000) + line("rd.gz") + line("link") + line("fifo");
    const std::string full = lines + trailer(lines);
    auto patchByte = [](size_t at) {
        return [at](sandbox::Appliance &a) {
            std::string s = a.readFile("/patch/zImage");
            s[at] = static_cast<char>(s[at] ^ 0x5a);
            a.writeFile("/patch/zImage", s);
        };
    };
    auto resize = [](size_t n) {
        return [n](sandbox::Appliance &a) {
            ASSERT_EQ(truncate(a.hostPath("/patch/zImage").c_str(), static_cast<off_t>(n)), 0);
        };
    };
    auto list = [](std::string text) {
        return [text](sandbox::Appliance &a) { a.writeFile("/patch/checksum.ovri", text); };
    };
    const Damage cases[] = {
        {"a changed byte outside the sample", patchByte(100), OLIBC_ERR_CHECKSUM},
        {"a changed byte inside the sample", patchByte(5002), OLIBC_ERR_CHECKSUM},
        {"one byte short", resize(9999), OLIBC_ERR_CHECKSUM},
        {"short past the sample", resize(4000), OLIBC_ERR_READ},
        {"grown past the recorded position", resize(16000), OLIBC_ERR_RANGE},
        {"missing file", [](sandbox::Appliance &a) { a.remove("/patch/rd.gz"); }, OLIBC_ERR_STAT},
        {"file replaced by a link", [](sandbox::Appliance &a) {
             a.remove("/patch/rd.gz");
             a.symlink("zImage", "/patch/rd.gz");
         }, OLIBC_ERR_CHECKSUM},
        {"file replaced by a folder", [](sandbox::Appliance &a) {
             a.remove("/patch/rd.gz");
             a.makeDir("/patch/rd.gz");
         }, OLIBC_ERR_PIPE},
        {"no checksum tool", [](sandbox::Appliance &a) { a.remove("/usr/bin/cksum"); }, OLIBC_ERR_PIPE},
        {"bad trailer total", list(lines + "# Ovricksum 1 2 3\n"), OLIBC_ERR_CHECKSUM},
        {"trailer keyword misspelt", list(lines + "# OvriCksum" + trailer(lines).substr(11)), OLIBC_ERR_CHECKSUM},
        {"an empty line", list(lines + "\n" + trailer(lines)), OLIBC_ERR_CHECKSUM},
        {"a line cut to four fields", list("0 5 fifo 51\n"), OLIBC_ERR_CHECKSUM},
        {"no list", [](sandbox::Appliance &a) { a.remove("/patch/checksum.ovri"); }, OLIBC_ERR_OPEN},
        {"an empty list", list(""), OLIBC_ERR_CHECKSUM},
    };
    for (const auto &c : cases) {
        SetUp();
        a_->writeFile("/patch/checksum.ovri", full);
        ASSERT_EQ(verify(1), 0) << c.what << ": the list holds before the damage";
        c.damage(*a_);
        EXPECT_EQ(verify(1), c.code) << c.what;
    }
}

// The tool opens a listed file itself and would wait for ever on a FIFO: a
// listed name that is neither a regular file nor one of the special files
// with fixed lines fails as a file the tool cannot read, and the tool never
// sees it. A wrapper around the tool notes every name it is given.
struct NoRegularFile {
    const char *name;
    std::function<void(sandbox::Appliance &, const std::string &)> make;
};

using testcase::PrintTo;

class ToolSeesOnlyRegularFiles : public PatchVerify, public ::testing::WithParamInterface<NoRegularFile> {};

TEST_P(ToolSeesOnlyRegularFiles, OtherFilesFailWithoutIt)
{
    const std::string lines = line("zImage") + line("rd.gz");
    a_->writeFile("/patch/checksum.ovri", lines);
    // The verification needs the tool's true answers, which the record-call
    // stand-in does not give: the wrapper records where the stand-ins do and
    // hands every call on to the checksum stand-in.
    a_->writeFile("/usr/bin/cksum.standin", a_->readFile("/usr/bin/cksum"), 0755);
    a_->writeFile("/usr/bin/cksum",
                  "#!/bin/sh\nmkdir -p /var/log/standins\nprintf '%s\\n' \"$*\" >> /var/log/standins/cksum.calls\n"
                  "exec /usr/bin/cksum.standin \"$@\"\n",
                  0755);
    ASSERT_EQ(verify(0), 0);
    EXPECT_EQ(RecordedCalls(*a_, "cksum"), (std::vector<std::string>{"-o 3 -- /patch/zImage", "-o 3 -- /patch/rd.gz"}));

    a_->remove("/var/log/standins/cksum.calls");
    a_->remove("/patch/rd.gz");
    GetParam().make(*a_, a_->hostPath("/patch/rd.gz"));
    EXPECT_EQ(verify(0), OLIBC_ERR_PIPE);
    EXPECT_EQ(RecordedCalls(*a_, "cksum"), std::vector<std::string>{"-o 3 -- /patch/zImage"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolSeesOnlyRegularFiles,
    ::testing::Values(
        NoRegularFile{"Folder", [](sandbox::Appliance &a, const std::string &) { a.makeDir("/patch/rd.gz"); }},
        NoRegularFile{"Socket",
                      [](sandbox::Appliance &, const std::string &host) {
                          ASSERT_EQ(mknod(host.c_str(), S_IFSOCK | 0600, 0), 0);
                      }}),
    testcase::ByRowName());

TEST_F(PatchVerify, NamesAreNeverGivenToAShell)
{
    // Names with shell syntax, and one that looks like an option, reach the
    // tool as one operand each.
    const std::vector<std::string> names = {"a;touch${IFS}/tmp/pwned", "$(touch${IFS}/tmp/pwned2)", "-o", "`id`"};
    std::string lines;
    for (const auto &n : names) {
        a_->writeFile("/patch/" + n, "content of " + n);
        lines += line(n);
    }
    a_->writeFile("/patch/checksum.ovri", lines);
    EXPECT_EQ(verify(0), 0);
    EXPECT_FALSE(a_->exists("/tmp/pwned"));
    EXPECT_FALSE(a_->exists("/tmp/pwned2"));
}

TEST_F(PatchVerify, NoSharedTemporaryFileIsWrittenOrBelieved)
{
    // A link planted where the tool's output once went must not be written
    // through, and a planted "matching" output must not be believed.
    a_->writeFile("/etc/victim", "precious\n");
    a_->symlink("/etc/victim", "/tmp/cksum.tmp");
    a_->writeFile("/patch/checksum.ovri", line("zImage"));
    EXPECT_EQ(verify(0), 0);
    EXPECT_EQ(a_->readFile("/etc/victim"), "precious\n");

    a_->remove("/tmp/cksum.tmp");
    const std::string good = line("zImage");
    a_->writeFile("/tmp/cksum.tmp", good);
    a_->writeFile("/patch/zImage", Pattern(10000, 99));
    a_->writeFile("/patch/checksum.ovri", good);
    EXPECT_EQ(verify(0), OLIBC_ERR_CHECKSUM);
}

}  // namespace
