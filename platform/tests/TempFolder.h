#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// Where a test puts what another account (nobody) must reach: every account reaches /tmp, while TMPDIR may
// name a folder in a private home.
inline constexpr char kTempEveryAccountReaches[] = "/tmp";

// A fresh folder under the system's temporary folder (or base), removed with everything in it at the end of
// the test.
class TempFolder {
  public:
    explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "zemtest.XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            mPath = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!mPath.empty()) {
            std::filesystem::remove_all(mPath, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return File(name); }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};
