#pragma once
// A simulated device for host-side end-to-end tests: created in a TempDir
// with devsim's create options, then booted once per Run, and inspected
// through its state directory (journal, events, violations, flash, NVRAM).
// The launcher is UPDATE_TEST_DEVSIM unless the constructor names another.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "temp_dir.h"

namespace upd::test {

struct DeviceRun {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs argv on the workstation with input on its standard input.
inline DeviceRun RunProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
    // A command that ends without reading all its input must not end the test.
    (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for this signal
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    UniqueFd in_r(in[0]), in_w(in[1]), out_r(out[0]), out_w(out[1]), err_r(err[0]), err_w(err[1]);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        (void)dup2(in_r.get(), 0);  // a failure shows as the child's own error
        (void)dup2(out_w.get(), 1);
        (void)dup2(err_w.get(), 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    in_r.reset();
    out_w.reset();
    err_w.reset();
    // Never blocked on input while the command waits for its output to be read.
    (void)fcntl(in_w.get(), F_SETFL, O_NONBLOCK);  // a blocking pipe still works for small inputs
    DeviceRun run;
    size_t written = 0;
    if (input.empty()) in_w.reset();
    while (out_r || err_r) {
        pollfd fds[3] = {
            {out_r.get(), POLLIN,  0},
            {err_r.get(), POLLIN,  0},
            {in_w.get(),  POLLOUT, 0}
        };
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        char buf[65536];
        for (int k = 0; k < 2; ++k) {
            UniqueFd& fd = k == 0 ? out_r : err_r;
            if (!fd || fds[k].revents == 0) continue;
            const ssize_t n = read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();
            }
        }
        if (in_w && fds[2].revents != 0) {
            const ssize_t n = write(in_w.get(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in_w.reset();
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

// One line of the journal, events or violations: a flat JSON object.
// Strings are the bytes they stand for (from "<key>_hex" where the record
// carries it), numbers and true keep their text; the journal's "argv"
// array is in argv.
struct JsonRecord {
    std::string line;
    std::map<std::string, std::string> fields;
    std::vector<std::string> argv;

    [[nodiscard]] std::string Str(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    [[nodiscard]] int64_t Int(const std::string& key) const {
        return std::strtoll(Str(key).c_str(), nullptr, 10);
    }
    [[nodiscard]] bool Has(const std::string& key) const { return fields.count(key) != 0; }

    static std::string FromHex(const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }

    static std::optional<JsonRecord> Parse(const std::string& line) {
        const auto obj = nlohmann::json::parse(line, nullptr, false);
        if (!obj.is_object()) return std::nullopt;
        JsonRecord r;
        r.line = line;
        for (const auto& [key, value] : obj.items()) {
            if (value.is_string()) {
                const auto hex = obj.find(key + "_hex");
                r.fields[key] = hex != obj.end() && hex->is_string()
                                    ? FromHex(hex->get<std::string>())
                                    : value.get<std::string>();
            } else if (!value.is_array()) {
                r.fields[key] = value.dump();
            }
        }
        const auto argv = obj.find(obj.contains("argv_hex") ? "argv_hex" : "argv");
        if (argv != obj.end() && argv->is_array()) {
            for (const auto& item : *argv) {
                if (!item.is_string()) return std::nullopt;
                r.argv.push_back(obj.contains("argv_hex") ? FromHex(item.get<std::string>())
                                                          : item.get<std::string>());
            }
        }
        return r;
    }
};

// Shell text that waits until the shell condition holds: a test waits for
// what it needs, never for a time.  Bounded, so that a fault fails the test's
// next check instead of hanging it.
inline std::string ShellAwait(const std::string& condition) {
    return "n=0; until " + condition + " || test $n -ge 100000; do n=$((n+1)); done; ";
}

inline std::string DefaultDevsim() {
#ifdef UPDATE_TEST_DEVSIM
    return UPDATE_TEST_DEVSIM;
#else
    return "";
#endif
}

// A copy of the simulator (devsim, its device tools and the flash library)
// in dir/build/sim, for a test that must not let a device near the real
// build tree; returns the copy's devsim.
inline std::string CopySimulator(const std::filesystem::path& dir) {
    const std::filesystem::path sim = std::filesystem::path(DefaultDevsim()).parent_path();
    const std::filesystem::path copy = dir / "build" / "sim";
    std::filesystem::create_directories(copy);
    for (const char* part : {"devsim", "devtool", "devnet", "libdevsim_preload.so"}) {
        if (std::filesystem::exists(sim / part))
            std::filesystem::copy_file(sim / part, copy / part);
    }
    return (copy / "devsim").string();
}

class SimDevice {
  public:
    struct RunOptions {
        std::string input;                       // standard input of the command
        std::optional<std::string> sleep_scale;  // this boot only
        std::vector<std::string> binds;          // more host directories to show
        std::vector<std::string> run_options;    // more devsim run options (--serve, ...)
    };

    // Creates the device in dir/device; dir itself is shown inside the device
    // at its host path, so that files placed there can be named directly.
    explicit SimDevice(const TempDir& dir, const std::vector<std::string>& create_options = {},
                       std::string devsim = DefaultDevsim())
        : devsim_(std::move(devsim)), host_dir_(dir.path().string()), state_(dir.file("device")) {
        std::vector<std::string> args = {devsim_, "create", state_};
        args.insert(args.end(), create_options.begin(), create_options.end());
        create_ = RunProgram(args);
    }

    // The result of the creation; a test asserts created() first.
    [[nodiscard]] bool created() const { return create_.status == 0; }
    [[nodiscard]] const DeviceRun& creation() const { return create_; }
    [[nodiscard]] const std::string& state() const { return state_; }
    [[nodiscard]] const std::string& devsim() const { return devsim_; }

    // One boot running argv as root of the device.
    DeviceRun Run(const std::vector<std::string>& argv, const RunOptions& opts = {}) const {
        return RunProgram(Command(argv, opts), opts.input);
    }
    DeviceRun Sh(const std::string& script, const RunOptions& opts = {}) const {
        return Run({"/bin/sh", "-c", script}, opts);
    }

    // The workstation's command line of that boot (opts.input aside).
    [[nodiscard]] std::vector<std::string> Command(const std::vector<std::string>& argv,
                                                   const RunOptions& opts = {}) const {
        std::vector<std::string> args = {devsim_, "run", state_, "--bind", host_dir_};
        for (const std::string& b : opts.binds) {
            args.emplace_back("--bind");
            args.push_back(b);
        }
        if (opts.sleep_scale) {
            args.emplace_back("--sleep-scale");
            args.push_back(*opts.sleep_scale);
        }
        args.insert(args.end(), opts.run_options.begin(), opts.run_options.end());
        args.emplace_back("--");
        args.insert(args.end(), argv.begin(), argv.end());
        return args;
    }

    // devsim COMMAND STATE ARGS... (parts, nvram, fail, serve, ...).
    DeviceRun Devsim(const std::string& command, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> all = {devsim_, command, state_};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(all);
    }

    [[nodiscard]] std::vector<JsonRecord> Journal() const { return Records("journal"); }
    [[nodiscard]] std::vector<JsonRecord> Events() const { return Records("events"); }
    // How many events of one kind ("trigger", "signal", ...) the device recorded.
    [[nodiscard]] size_t EventCount(const std::string& kind) const {
        size_t n = 0;
        for (const auto& e : Events()) n += e.Str("event") == kind ? 1 : 0;
        return n;
    }
    // The flash library keeps them as plain text; devsim shows them as JSON.
    [[nodiscard]] std::vector<JsonRecord> Violations() const {
        return ParseRecords(Devsim("violations").out);
    }

    // Flash bytes of a node (erased flash reads 0xFF), from offset on.
    [[nodiscard]] std::string Dump(const std::string& node, uint64_t offset = 0,
                                   uint64_t length = UINT64_MAX) const {
        const FlashWindow w = Window(node);
        if (offset >= w.size) return {};
        length = std::min(length, w.size - offset);
        std::string data = ReadState(w.image, w.offset + offset, length);
        data.resize(length, '\0');  // past the end of a sparse image: erased
        for (char& c : data) c = static_cast<char>(~c);
        return data;
    }

    // Puts bytes on a node's flash at offset, as if programmed long ago
    // (no flash rules apply).
    void Program(const std::string& node, uint64_t offset, const std::string& bytes) const {
        const FlashWindow w = Window(node);
        std::fstream out(state_ + "/" + w.image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(w.offset + offset));
        for (const char c : bytes) out.put(static_cast<char>(~c));
    }

    [[nodiscard]] std::optional<std::string> NvramGet(const std::string& name) const {
        std::ifstream in(state_ + "/nvram/" + name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void NvramSet(const std::string& name, const std::string& value) const {
        std::ofstream(state_ + "/nvram/" + name, std::ios::binary | std::ios::trunc) << value;
    }

    // how: a count, "always" or "clear".
    void FailTool(const std::string& tool, const std::string& how) const {
        if (how == "clear") {
            std::error_code ec;
            std::filesystem::remove(state_ + "/fail/" + tool, ec);
        } else {
            std::ofstream(state_ + "/fail/" + tool, std::ios::trunc) << how << "\n";
        }
    }

    // Puts bytes on the device's TFTP/FTP server as remote (may hold '/').
    void Serve(const std::string& remote, const std::string& bytes) const {
        const std::filesystem::path path = std::filesystem::path(state_) / "server" / remote;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Sets one device.conf knob (powercut_op, powercut_after, ...) for the
    // boots that follow; an empty value turns it off.
    void SetKnob(const std::string& key, const std::string& value) const {
        std::istringstream in(ReadState("device.conf"));
        std::string text;
        for (std::string line; std::getline(in, line);)
            text += (line.starts_with(key + "=") ? key + "=" + value : line) + "\n";
        std::ofstream(state_ + "/device.conf", std::ios::trunc) << text;
    }

    // The flash erases and writes the device's programs have begun in all.
    [[nodiscard]] uint64_t FlashOps() const {
        const std::string counter = ReadState("flash_ops");
        uint64_t ops = 0;
        if (counter.size() == sizeof ops) std::memcpy(&ops, counter.data(), sizeof ops);
        return ops;
    }

    // What flash_tool, loadtools or ubiupdatevol kept: "kept/<tool>/<name>",
    // "volumes/ubi0_0", ...
    [[nodiscard]] std::string ReadState(const std::string& rel, uint64_t offset = 0,
                                        uint64_t length = UINT64_MAX) const {
        std::ifstream in(state_ + "/" + rel, std::ios::binary);
        if (!in) return {};
        in.seekg(static_cast<std::streamoff>(offset));
        std::string data;
        char buf[65536];
        while (length > 0 && in) {
            in.read(buf, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buf, length)));
            const auto n = static_cast<uint64_t>(in.gcount());
            data.append(buf, n);
            length -= n;
        }
        return data;
    }

  private:
    // Where a node's bytes lie: flash/<node>.geom names the image of the
    // chip that a partition is a window onto.
    struct FlashWindow {
        std::string image;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    [[nodiscard]] FlashWindow Window(const std::string& node) const {
        FlashWindow w{"flash/" + node + ".img"};
        std::istringstream geom(ReadState("flash/" + node + ".geom"));
        std::string word;
        while (geom >> word && word.rfind("name=", 0) != 0) {
            const size_t eq = word.find('=');
            const std::string key = word.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            if (key == "image") w.image = "flash/" + value + ".img";
            if (key == "offset") w.offset = std::stoull(value);
            if (key == "size") w.size = std::stoull(value);
        }
        return w;
    }

    std::vector<JsonRecord> Records(const std::string& file) const {
        return ParseRecords(ReadState(file));
    }

    static std::vector<JsonRecord> ParseRecords(const std::string& lines) {
        std::vector<JsonRecord> out;
        std::istringstream text(lines);
        std::string line;
        while (std::getline(text, line)) {
            if (auto r = JsonRecord::Parse(line)) out.push_back(std::move(*r));
        }
        return out;
    }

    std::string devsim_;
    std::string host_dir_;
    std::string state_;
    DeviceRun create_;
};

}  // namespace upd::test
