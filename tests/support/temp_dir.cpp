/*
 * Makes a unique folder under /tmp with mkdtemp and removes its whole tree on destruction,
 * reporting a failed removal as a test failure.
 */
#include "tests/support/temp_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

TempDir::TempDir(const std::string &prefix)
{
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + tmpl + ": " + strerror(errno));
    }
    path_ = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form does not throw, so a destructor run during unwinding cannot end the
    // process.
    std::filesystem::remove_all(path_, ec);
    if (ec) {
        ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
    }
}

std::set<std::string> TempDir::names() const
{
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path_)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

}  // namespace testsupport
