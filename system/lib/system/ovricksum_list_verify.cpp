#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/file_io.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/internal/patch_cksum.h"
#include "system/patch.h"

namespace {

using ovri::kCksumLineSize;
using ovri::kCksumWordMax;
using ovri::CksumIsBlank;
using ovri::CksumIsLineEnd;
using ovri::CksumSkipBlanks;
using ovri::CksumTakeWord;

constexpr int kPathSize = 256;
constexpr int kNameMax = 255;

int64_t Number(const char *s) { return strtol(s, nullptr, 10); }

// "%s/%s" into kPathSize bytes. A name that does not fit is refused rather
// than cut: a cut name could be another file.
bool JoinPath(char (&out)[kPathSize], const char *dir, const char *name)
{
    int n = snprintf(out, sizeof(out), "%s/%s", dir, name);
    return n >= 0 && n < kPathSize;
}

struct FileLine {
    char checksum[kCksumWordMax + 1];
    char size[kCksumWordMax + 1];
    char name[kNameMax + 1];
    char position[kCksumWordMax + 1];
    char value[kCksumWordMax + 1];
};

bool SplitFileLine(const char *line, FileLine *f)
{
    const char *p = CksumSkipBlanks(line);
    struct Field {
        char *buf;
        int max;
    } fields[] = {{f->checksum, kCksumWordMax}, {f->size, kCksumWordMax}, {f->name, kNameMax},
                  {f->position, kCksumWordMax}, {f->value, kCksumWordMax}};
    for (auto &field : fields) {
        // Every field, the fifth too, must have begun before the line ends.
        if (CksumIsLineEnd(*p)) {
            return false;
        }
        p = CksumSkipBlanks(CksumTakeWord(p, field.buf, field.max));
    }
    return true;
}

// Runs the checksum tool on the file and keeps its first line. The file name
// goes to the tool as one argument after "--", never through a shell.
int RunTool(const char *path)
{
    ovri::proc::PipeStream pipe(OLIBCProcPopen(OVRI_TOOL_CKSUM, "r", "-o", "3", "--", path, nullptr));
    if (!pipe) {
        return OLIBC_ERR_PIPE;
    }
    char first[kCksumLineSize] = {};
    char line[kCksumLineSize];
    bool fFirst = true;
    // Read to the end so that the tool is never stopped by a closed pipe.
    while (OLIBCProcFgets(line, sizeof(line), pipe.get()) != nullptr) {
        if (fFirst) {
            memcpy(first, line, sizeof(first));
            fFirst = false;
        }
    }
    const bool fReadError = ferror(pipe.get()) != 0;
    const int status = pipe.close();
    if (fReadError || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return OLIBC_ERR_PIPE;
    }
    ovri::PatchCksumOutputSet(first);
    return 0;
}

// The tool's output for the file, or the fixed line of a special file.
int ToolOutput(const char *path, const struct stat &st)
{
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        ovri::PatchCksumOutputSet("0 0\n");
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        char line[64];
        snprintf(line, sizeof(line), "0 %ld\n", static_cast<long>(st.st_size));
        ovri::PatchCksumOutputSet(line);
        return 0;
    }
    // What is left is given to the tool by name, and the tool reads whatever
    // it finds there: only what is a regular file when looked at here goes
    // to it (not followed, and looked at without waiting). A folder, a
    // socket, or a FIFO put in the place of the file since the lstat fails
    // as a file the tool cannot read.
    if (!ovri::UniqueFd(ovri::file::OpenRegular(path, O_NOFOLLOW))) {
        return OLIBC_ERR_PIPE;
    }
    return RunTool(path);
}

struct Totals {
    // Unsigned, so that absurd numbers in a list wrap instead of overflowing.
    uint64_t sizes = 0;
    uint64_t positions = 0;
    uint64_t values = 0;
};

int CheckFileLine(const char *dir, const char *line, Totals *totals)
{
    FileLine f;
    if (!SplitFileLine(line, &f)) {
        return OLIBC_ERR_CHECKSUM;
    }
    char path[kPathSize];
    if (!JoinPath(path, dir, f.name)) {
        return OLIBC_ERR_STAT;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        return OLIBC_ERR_STAT;
    }
    int rc = ToolOutput(path, st);
    if (rc != 0) {
        return rc;
    }

    int64_t position = Number(f.position);
    totals->positions += static_cast<uint64_t>(position);
    int64_t value = 0, size = 0;
    rc = OvricksumFileSample(path, &position, &value, &size);
    if (rc != 0) {
        return rc;
    }
    if (value != Number(f.value) || size != Number(f.size)) {
        return OLIBC_ERR_CHECKSUM;
    }
    totals->values += static_cast<uint64_t>(value);
    rc = OvricksumToolOutputMatch(f.checksum, f.size);
    if (rc != 0) {
        return rc;
    }
    totals->sizes += static_cast<uint64_t>(size);
    return 0;
}

// "#", blanks, "Ovricksum", blanks, then the three totals.
int CheckTrailer(const char *line, const Totals &totals, bool fAnyLine)
{
    const char *p = CksumSkipBlanks(line + 1);
    char word[kCksumWordMax + 1];
    p = CksumTakeWord(p, word, kCksumWordMax);
    if (strcmp(word, "Ovricksum") != 0 || !CksumIsBlank(*p)) {
        return OLIBC_ERR_CHECKSUM;
    }
    const uint64_t expected[] = {totals.sizes, totals.positions, totals.values};
    for (int i = 0; i < 3; ++i) {
        p = CksumSkipBlanks(p);
        p = CksumTakeWord(p, word, kCksumWordMax);
        if (word[0] == '\0' || (i < 2 && !CksumIsBlank(*p))) {
            return OLIBC_ERR_CHECKSUM;
        }
        if (static_cast<uint64_t>(Number(word)) != expected[i]) {
            return OLIBC_ERR_CHECKSUM;
        }
    }
    return fAnyLine ? 0 : OLIBC_ERR_CHECKSUM;
}

}  // namespace

int OvricksumListVerify(const char *directory, int mode)
{
    char listPath[kPathSize];
    if (directory == nullptr || !JoinPath(listPath, directory, OVRICKSUM_LIST_NAME)) {
        return OLIBC_ERR_OPEN;
    }
    // A list that is no regular file (a FIFO would hold the open or the read
    // for ever, a device never end) is a list that cannot be read.
    ovri::UniqueFd fd(ovri::file::OpenRegular(listPath));
    if (!fd) {
        return errno == EINVAL ? OLIBC_ERR_READ : OLIBC_ERR_OPEN;
    }
    ovri::UniqueFile list(fdopen(fd.get(), "r"));
    if (!list) {
        return OLIBC_ERR_OPEN;
    }
    fd.release();

    Totals totals;
    bool fAnyLine = false;
    char line[kCksumLineSize];
    for (;;) {
        if (fgets(line, sizeof(line), list.get()) == nullptr) {
            // A list that could not be read to its end has not been checked.
            if (ferror(list.get())) {
                return OLIBC_ERR_READ;
            }
            return mode == 0 && fAnyLine ? 0 : OLIBC_ERR_CHECKSUM;
        }
        if (line[0] == '\n' || line[0] == '\0') {
            return OLIBC_ERR_CHECKSUM;
        }
        if (line[0] == '#') {
            return CheckTrailer(line, totals, fAnyLine);
        }
        int rc = CheckFileLine(directory, line, &totals);
        if (rc != 0) {
            return rc;
        }
        if (ferror(list.get())) {
            return OLIBC_ERR_READ;
        }
        if (feof(list.get())) {
            return mode == 0 ? 0 : OLIBC_ERR_CHECKSUM;
        }
        fAnyLine = true;
    }
}
