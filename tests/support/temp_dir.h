// A private folder under /tmp for one case, removed with everything in it.
#pragma once

#include <set>
#include <string>

namespace testsupport {

class TempDir {
public:
    // The folder is "/tmp/<prefix>.XXXXXX"; when it cannot be made the case
    // ends here rather than run on an empty path.
    explicit TempDir(const std::string &prefix = "ovri-test");
    // Removes the tree without following links (whoever mounts on it
    // unmounts first); a failure to remove shows as the case's.
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // The names in the folder, so that a file left behind shows.
    std::set<std::string> names() const;

private:
    std::string path_;
};

}  // namespace testsupport
