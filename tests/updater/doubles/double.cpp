/*
 * Gives each test double its answer and a trace of its call, all through files under /doubles.
 * Answer and AnswerText read the operation's file again on every call, so a test can change an
 * answer between two calls. Call appends one line to calls.log before it runs any .then command.
 */
#include "tests/updater/doubles/double.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace doubles {
namespace {

// A missing or unreadable file gives no words, so every index falls back to the caller's default.
std::vector<std::string> Words(const char *op)
{
    std::ifstream in(std::string("/doubles/") + op);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

}  // namespace

long long Answer(const char *op, size_t i, long long def)
{
    std::vector<std::string> words = Words(op);
    // std::stoll throws on a word that is not a number, so a text word such as a state letter goes
    // through AnswerText.
    return i < words.size() ? std::stoll(words[i]) : def;
}

std::string AnswerText(const char *op, size_t i, const std::string &def)
{
    std::vector<std::string> words = Words(op);
    return i < words.size() ? words[i] : def;
}

void Call(const char *op, const std::string &args)
{
    std::string line = args.empty() ? std::string(op) : std::string(op) + " " + args;
    line += "\n";
    // O_APPEND puts each line after whatever earlier calls wrote, even across processes.
    int fd = open("/doubles/calls.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), line.size()) < 0) {
            // The test sees the missing line.
        }
        close(fd);
    }
    std::string then = std::string("/doubles/") + op + ".then";
    // The log line is written before the command runs, so the command already finds this call in
    // calls.log.
    if (access(then.c_str(), F_OK) == 0) {
        std::ifstream in(then);
        std::stringstream cmd;
        cmd << in.rdbuf();
        if (system(cmd.str().c_str()) != 0) {
            // Only the test's own command; its effect is what the test checks.
        }
    }
}

std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string("?");
}

}  // namespace doubles
