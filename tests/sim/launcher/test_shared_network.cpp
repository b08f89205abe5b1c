// Devices that share one network (--net): one device runs the servers, the
// others join its network and fetch from it, with no rights over it; the
// workstation's own network is never joined.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "pty_session.h"
#include "sim_device.h"

namespace {

using upd::test::PtySession;
using upd::test::RunProgram;
using upd::test::SimDevice;
using upd::test::TempDir;

namespace fs = std::filesystem;

// A workstation path of the network namespace whose link reads ns
// ("net:[N]"): that of any process in it.
std::string NetworkPath(const std::string& ns) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;  // the process may have ended
        const fs::path link = entry.path() / "ns" / "net";
        if (fs::read_symlink(link, ec).string() == ns) return link.string();
    }
    return "";
}

// A server device with a TFTP server and one file, running until a key is
// typed, and a second device to join its network.
class SharedNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "joining another device's network needs root";
        ASSERT_TRUE(server_.created()) << server_.creation().err;
        ASSERT_TRUE(device_.created()) << device_.creation().err;
        std::ofstream(server_dir_.file("hello")) << "over the shared network\n";
        ASSERT_EQ(server_.Devsim("serve", {server_dir_.file("hello")}).status, 0);
        SimDevice::RunOptions opts;
        opts.run_options = {"--serve", "tftp"};
        session_ = std::make_unique<PtySession>(server_.Command(
            {"/bin/sh", "-c", "echo \"network $(readlink /proc/self/ns/net)\"; read -r _"}, opts));
        ASSERT_TRUE(session_->WaitFor("]\n")) << session_->Finish().err;
        const std::string& out = session_->output();
        const size_t at = out.find("network ");
        ASSERT_NE(at, std::string::npos) << out;
        network_ = NetworkPath(out.substr(at + 8, out.find('\n', at) - at - 8));
        ASSERT_FALSE(network_.empty()) << out;
    }
    void TearDown() override {
        if (!session_) return;
        session_->Type("\r");
        EXPECT_EQ(session_->Finish().status, 0);
    }

    TempDir server_dir_;
    TempDir device_dir_;
    SimDevice server_{server_dir_};
    SimDevice device_{device_dir_};
    std::unique_ptr<PtySession> session_;
    std::string network_;
};

TEST_F(SharedNetwork, JoinedDeviceFetchesFromTheServerDevice) {
    SimDevice::RunOptions opts;
    opts.run_options = {"--net", network_};
    const auto run = device_.Sh("tftp -g -r hello -l /tmp/hello 127.0.0.1 && cat /tmp/hello", opts);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "over the shared network\n");
}

// The network is its owner's: the joined device sees only its interfaces,
// cannot take one of its privileged ports, and gets no sysfs of it.
TEST_F(SharedNetwork, JoinedDeviceHasNoRightsOverIt) {
    SimDevice::RunOptions opts;
    opts.run_options = {"--net", network_};
    const auto run = device_.Sh(
        "awk 'NR > 2 {print $1}' /proc/net/dev; ls -A /sys; touch /sys/probe 2>/dev/null || echo "
        "refused; " UPDATE_TEST_FAULT_SERVER " 70 /tmp /tmp/log plain 2>&1; echo $?",
        opts);
    EXPECT_EQ(run.out, "lo:\nrefused\nhttp_fault_server: cannot listen: Permission denied\n1\n")
        << run.err;
}

// The devices of a fleet download from one nginx at the same time: a
// hundred transfers under way at once each get their answer (at 64
// connections, nginx answered 59 and reset the rest).
TEST(SharedServer, NginxAnswersAHundredDownloadsAtOnce) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // Larger than the socket buffers, so that no transfer is over before
    // the last one starts.
    std::ofstream(dir.file("big")).close();
    fs::resize_file(dir.file("big"), 32 << 20);
    ASSERT_EQ(dev.Devsim("serve", {dir.file("big")}).status, 0);
    SimDevice::RunOptions opts;
    opts.run_options = {"--serve", "http"};
    const auto run = dev.Run({"/bin/bash", "-c", R"(
        fds=()
        for i in $(seq 100); do
          exec {fd}<>/dev/tcp/127.0.0.1/80
          printf 'GET /big HTTP/1.1\r\nHost: nvr\r\n\r\n' >&$fd
          fds+=($fd)
        done
        answered=0
        for fd in "${fds[@]}"; do
          IFS= read -r line <&$fd && [ "${line%$'\r'}" = "HTTP/1.1 200 OK" ] && answered=$((answered + 1))
        done
        echo "$answered answered"
    )"},
                             opts);
    EXPECT_EQ(run.out, "100 answered\n") << run.err;
}

struct Refusal {
    const char* net;
    const char* message;
};

const Refusal kRefusals[] = {
    {"/proc/self/ns/net",  "devsim: /proc/self/ns/net is the workstation's network; refused\n"},
    {"/proc/self/ns/mnt",  "devsim: /proc/self/ns/mnt is not a network namespace\n"           },
    {"/proc/self/ns/none",
     "devsim: cannot open the network /proc/self/ns/none: No such file or directory\n"        },
};

TEST(SharedNetworkRefusal, OnlyAnotherNetworkIsJoined) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.net);
        SimDevice::RunOptions opts;
        opts.run_options = {"--net", r.net};
        const auto run = dev.Sh("echo started", opts);
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, r.message);
    }
}

}  // namespace
