#pragma once
// A device state directory in a TempDir, as the launcher lays it out, with
// dev/<node> hard links standing for the bind-mounted device nodes, and a way
// to run programs with the flash library preloaded on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json_text.h"
#include "temp_dir.h"

extern char** environ;

namespace devsim::test {

inline constexpr const char* kNand =
    "kind=mtd type=4 size=65536 erasesize=16384 writesize=512 oobsize=16 bad=2 name=rootfs";
inline constexpr const char* kNor =
    "kind=mtd type=3 size=65536 erasesize=16384 writesize=1 oobsize=0 bad= name=boot loader";
inline constexpr const char* kEmmc = "kind=block size=65536 name=app";
inline constexpr uint64_t kSize = 65536;

struct RunResult {
    std::string out;
    int status = -1;  // as waitpid reports it
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Spill(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

class SimDevice {
  public:
    // conf: extra device.conf lines; programmed: flash all 0x00 instead of
    // erased, so that erases and unerased writes show.
    explicit SimDevice(const char* geom = kNand, const std::vector<std::string>& conf = {},
                       bool programmed = false) {
        mkdir(dir_.file("flash").c_str(), 0755);
        mkdir(dir_.file("dev").c_str(), 0755);
        mkdir(dir_.file("nvram").c_str(), 0755);
        mkdir(dir_.file("fail").c_str(), 0755);
        std::string text = "profile=nand\n";
        for (const auto& line : conf) text += line + "\n";
        Spill(dir_.file("device.conf"), text);
        AddNode("mtd5", geom, programmed);
        Spill(dir_.file("hal_nvram.node"), "");
        link(dir_.file("hal_nvram.node").c_str(), Dev("hal_nvram").c_str());
    }

    void AddNode(const std::string& node, const char* geom, bool programmed = false) {
        Spill(dir_.file("flash/" + node + ".geom"), std::string(geom) + "\n");
        const std::string img = dir_.file("flash/" + node + ".img");
        if (programmed) {
            Spill(img, std::string(kSize, '\xff'));
        } else {
            Spill(img, "");
            truncate(img.c_str(), static_cast<off_t>(kSize));
        }
        link(img.c_str(), Dev(node).c_str());
    }

    // A node whose geometry names another node's image as its flash: its
    // own image stays empty, the identity of its /dev node only.
    void AddWindow(const std::string& node, const std::string& geom) {
        Spill(dir_.file("flash/" + node + ".geom"), geom + "\n");
        Spill(dir_.file("flash/" + node + ".img"), "");
        link(dir_.file("flash/" + node + ".img").c_str(), Dev(node).c_str());
    }

    [[nodiscard]] std::string Dev(const std::string& node = "mtd5") const {
        return dir_.file("dev/" + node);
    }
    [[nodiscard]] std::string File(const std::string& rel) const { return dir_.file(rel); }
    [[nodiscard]] const std::string& Dir() const { return path_; }

    // The flash bytes of a node: the complement of its image.
    [[nodiscard]] std::string Flash(uint64_t offset, size_t len,
                                    const std::string& node = "mtd5") const {
        std::string img = Slurp(dir_.file("flash/" + node + ".img"));
        img.resize(kSize, '\0');
        std::string out = img.substr(offset, len);
        for (char& c : out) c = static_cast<char>(~c);
        return out;
    }

    [[nodiscard]] off_t ImageSize(const std::string& node = "mtd5") const {
        struct stat st {};
        return stat(dir_.file("flash/" + node + ".img").c_str(), &st) == 0 ? st.st_size : -1;
    }

    // The violations as devsim shows them, with every pid replaced by P.
    [[nodiscard]] std::string Violations() const {
        return std::regex_replace(devsim::ViolationsAsJson(Slurp(dir_.file("violations"))),
                                  std::regex("\"pid\":[0-9]+"), "\"pid\":P");
    }

    [[nodiscard]] uint64_t Counter(const std::string& name) const {
        const std::string data = Slurp(dir_.file(name));
        uint64_t v = 0;
        if (data.size() == sizeof v) memcpy(&v, data.data(), sizeof v);
        return v;
    }

    // Runs argv (searched in PATH) with the library preloaded; inside=false
    // leaves DEVSIM_STATE out, as on a machine that is no device.
    RunResult Run(const std::vector<std::string>& argv, bool inside = true) const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string s = *e;
            if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("DEVSIM_STATE=", 0) != 0)
                env.push_back(s);
        }
        env.push_back(std::string("LD_PRELOAD=") + DEVSIM_PRELOAD_LIB);
        if (inside) env.push_back("DEVSIM_STATE=" + path_);
        return Spawn(argv, env);
    }

    // The probe with one word per operation.
    RunResult Probe(const std::vector<std::string>& ops, bool inside = true) const {
        std::vector<std::string> argv = {PRELOAD_PROBE};
        argv.insert(argv.end(), ops.begin(), ops.end());
        return Run(argv, inside);
    }

  private:
    static RunResult Spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int fds[2];
        RunResult r;
        if (pipe2(fds, O_CLOEXEC) != 0) return r;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        pid_t pid = -1;
        const int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            r.out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        if (err == 0) waitpid(pid, &r.status, 0);
        return r;
    }

    upd::test::TempDir dir_;
    std::string path_ = dir_.path().string();
};

// Names parameterised cases after their row's name.
struct ByName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& row) const {
        return row.param.name;
    }
};

// Lines joined with '\n', each ended by one.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

inline std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string Repeat(const std::string& hex, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += hex;
    return out;
}

}  // namespace devsim::test
