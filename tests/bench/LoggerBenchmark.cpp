// The cost of one log line: a time stamp, the checks of the open file (its size, and that its name still
// leads to it) and one append, on the disk the build is on. Run the program; it reports figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/SWLogger.h"

namespace {

// A new folder beside the build for the run, removed at the end.
class Folder {
  public:
    Folder() {
        char name[] = "zem-bench-logger.XXXXXX";
        mPath = mkdtemp(name) != nullptr ? std::filesystem::absolute(name).string() : std::string(".");
    }
    ~Folder() { std::filesystem::remove_all(mPath); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string File(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

// A line as the engine writes at its detail level, the file under its default size limit.
void WriteLine(benchmark::State& state) {
    Folder folder;
    SWLogger logger(folder.File("ZEMENGINE_Event.log"), false, true);
    const std::string detail(80, 'x');
    int line = 0;
    for (auto _ : state) {
        logger.Write("CKRLuaScanEngine::ScanAddress - 192.168.1.%d: %s", ++line % 254, detail.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WriteLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
