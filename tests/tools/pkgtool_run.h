/*
 * Starts the executable named by UPDATE_TEST_PKGTOOL, waits for it and returns its status with
 * what it wrote. Output goes to two files in the test's directory, not to pipes, so a long output
 * cannot block the child while the parent waits. Each run overwrites the files of the run before.
 */
#pragma once
// Runs the real pkgtool executable and collects its exit status and output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_package_fixture.h"

namespace upd::test {

struct ToolRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline ToolRun RunPkgtool(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{UPDATE_TEST_PKGTOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The pointers reach into argv's strings, so they are taken only after the last insertion,
    // which could move them.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string outPath = dir.file("pkgtool.out"), errPath = dir.file("pkgtool.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ToolRun run;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), nullptr);
    posix_spawn_file_actions_destroy(&actions);
    // A failed start returns status -1 with both texts empty.
    if (rc != 0) return run;
    int wstatus = 0;
    // Death by a signal also leaves -1, though the output is still read.
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    const auto out = ReadFile(outPath), err = ReadFile(errPath);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace upd::test
