#pragma once
// Small helpers shared by the benchmarks: a scratch directory, test files,
// timing, and running a reference tool.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A fresh directory under $TMPDIR (or /tmp, or the given base), removed
// with everything in it when the object goes.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& base = "");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] bool ok() const { return !path_.empty(); }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes size bytes of pseudo-random data; false on failure.
[[nodiscard]] bool MakeFile(const std::string& path, uint64_t size);
// Reads the file once so that the measurements start from the page cache.
[[nodiscard]] bool WarmCache(const std::string& path);

// The best wall time of `repeat` runs of fn, in seconds; fn returns false
// to stop the measurement (the result is then negative).
[[nodiscard]] double BestSeconds(int repeat, const std::function<bool()>& fn);

// Runs argv[0] found on PATH; true when it exits 0.  Its standard output is
// discarded, or it and the error output go to outPath.
[[nodiscard]] bool RunTool(const std::vector<std::string>& argv,
                           const std::string& outPath = "/dev/null");

struct Options {
    uint64_t sizeMiB;
    int repeat;
    std::string outDir;
};

// Runs the benchmark self again inside a throw-away device, in place of
// this process: `devsim exec OPTIONS -- self --inside --size-mib N --repeat
// N MORE`.  Returns 1 only when it cannot, after saying so as who.
[[nodiscard]] int ExecInside(const std::string& devsim, const std::vector<std::string>& options,
                             const std::string& self, const Options& o,
                             const std::vector<std::string>& more, const char* who);

// Parses --size-mib N, --repeat N and --out-dir DIR; false on a wrong word.
// One figure line: what was timed and its seconds.
void Line(const char* what, double seconds);

[[nodiscard]] bool ParseOptions(int argc, char** argv, Options* options);

}  // namespace bench
