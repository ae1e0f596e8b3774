// The progress recorder keeps each record written into the progress file
// whole and in order, at the writer's unlock, and nothing else: not a
// reader's unlock, not another file's, not a file reached through a link at
// the progress file's name. Every flock call still does what it did.
#include <gtest/gtest.h>

#include <string>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/progress_recorder.h"

namespace {

const std::string kRecording = "/var/log/progress.records";

// Runs a shell script in the appliance with the recorder preloaded; the
// locks are taken and given back by flock(1) on the script's descriptors.
sandbox::RunResult RunRecorded(sandbox::Appliance &a, const std::string &script)
{
    sandbox::RunOptions o;
    o.env = sandbox::progressRecorderEnv(kRecording);
    return a.run({"/bin/sh", "-c", script}, o);
}

TEST(ProgressRecorder, KeepsEachWrittenRecordWholeAtTheWritersUnlock)
{
    sandbox::Appliance a;
    const sandbox::RunResult r = RunRecorded(a,
                                             "set -e\n"
                                             "exec 3<>/tmp/update.progress\n"
                                             "flock -x 3; printf 'A:10:      ' 1<>/tmp/update.progress; flock -u 3\n"
                                             // A reader's unlock and another file's are no records.
                                             "exec 4</tmp/update.progress; flock -s 4; flock -u 4; exec 4<&-\n"
                                             "exec 5<>/tmp/other; flock -x 5; flock -u 5\n"
                                             "flock -x 3; printf 'P:0:      ' 1<>/tmp/update.progress; flock -u 3\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The second record lies over the first one's last blank, as a reader
    // of the file sees it.
    EXPECT_EQ(a.readFile(kRecording), "A:10:      \nP:0:       \n");
    EXPECT_EQ(sandbox::recordedProgress(a, kRecording), (std::vector<std::string>{"A:10:", "P:0:"}));
}

TEST(ProgressRecorder, PassesEveryLockCallOn)
{
    sandbox::Appliance a;
    const sandbox::RunResult r = RunRecorded(a,
                                             "exec 3<>/tmp/update.progress\n"
                                             "flock -x 3 || exit 10\n"
                                             // Held by the writer: another open is refused, not waited for.
                                             "flock -n -x /tmp/update.progress true && exit 11\n"
                                             "flock -u 3 || exit 12\n"
                                             "flock -n -x /tmp/update.progress true || exit 13\n"
                                             // A descriptor that is none fails as it would.
                                             "flock -u 9 2>/dev/null && exit 14\n"
                                             "exit 0\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The one writer's unlock of an empty file: one empty record.
    EXPECT_EQ(a.readFile(kRecording), "\n");
}

TEST(ProgressRecorder, AFileReachedThroughALinkAtTheNameIsNotTheProgressFile)
{
    sandbox::Appliance a;
    a.writeFile("/tmp/elsewhere", "");
    a.symlink("/tmp/elsewhere", "/tmp/update.progress");
    const sandbox::RunResult r = RunRecorded(a,
                                             "set -e\n"
                                             "exec 3<>/tmp/update.progress\n"
                                             "flock -x 3; printf 'P:10:      ' >&3; flock -u 3\n"
                                             "exec 4<>/tmp/elsewhere\n"
                                             "flock -x 4; flock -u 4\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(a.readFile("/tmp/elsewhere"), "P:10:      ");
    EXPECT_FALSE(a.exists(kRecording));
}

}  // namespace
