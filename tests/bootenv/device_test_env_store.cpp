// Runs inside a simulated NAND device: re-seals its environment partitions
// /dev/mtd2 and /dev/mtd7 and reads the flash back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bootenv/env_rules.h"
#include "bootenv/env_store.h"
#include "device_guard.h"
#include "env_image.h"
#include "file_text.h"
#include "package/package_state.h"
#include "package/update_version.h"
#include "platform/mtd_access.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"

namespace {

using upd::test::EnvImage;
using upd::test::EnvSealed;
using upd::test::ReadText;
using upd::test::SealEnv;

// Put erases this much and Get reads this much, so the comparisons cover a partition to its last
// byte and not just the sealed region.
constexpr size_t kPart = 0x80000;  // both partitions of the NAND profile
// 128 KiB, 0x20000 bytes, a quarter of the partition. A re-seal at this size must leave 0x20000 to
// 0x7ffff of a copy as it found them.
constexpr size_t kNew = UPDATE_ENV_SIZE_NEW;

// The partition holds exactly bytes afterwards (an erase, then one write).
void Put(const char* pszDevice, const std::string& bytes) {
    // An ASSERT returns from the function it stands in, which therefore has to be void. After a
    // failure here the calling test records it and runs on.
    const upd::UniqueFd fd(::open(pszDevice, O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd) << pszDevice;
    // Start 0 and length 0x80000 cover the whole partition, so nothing of an earlier case stays
    // behind. NAND programming can only clear bits, so the erase has to come before the write;
    // past an image shorter than the partition the bytes would read 0xff.
    erase_info_user stErase{0, kPart};
    ASSERT_EQ(::ioctl(fd.get(), MEMERASE, &stErase), 0);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
}

// Returns the partition's 512 KiB, or as much as a short read delivered. A node that does not open
// and a read that fails both give an empty string, which cannot equal a full image.
std::string Get(const char* pszDevice) {
    const upd::UniqueFd fd(::open(pszDevice, O_RDONLY | O_CLOEXEC));
    std::string bytes(kPart, '\0');
    const ssize_t n = fd ? ::pread(fd.get(), bytes.data(), kPart, 0) : -1;
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

// Copies sealed at 512 KiB, with variables of their own and, past 128 KiB,
// bytes that a re-seal at 128 KiB must leave as they are.
std::string OldCopy(const std::string& tag) {
    // The tag makes the main and the backup copy differ, so a copy written to the other partition
    // shows up in the comparisons.
    std::string copy = EnvImage(
        {"bootcmd=nand read 0x82000000 0x400000 0x800000; bootm", "bootdelay=1", "copy=" + tag},
        kPart);
    // Bytes 204800 to 204863 lie past 131072, the end of the 128 KiB region, and inside the
    // partition. They are set before the seal because the 512 KiB CRC covers them; set afterwards,
    // they would make the copy's own CRC wrong.
    for (size_t i = 200 * 1024; i < 200 * 1024 + 64; ++i) copy[i] = '\x5a';
    return SealEnv(copy, kPart);
}

// The copy re-sealed for size: same data, the CRC word of the first size bytes.
std::string Resealed(const std::string& before, size_t size) {
    // Only the CRC word, the first four bytes, comes from the new seal; the rest is the old copy,
    // bytes past size included. At 512 KiB an intact copy comes out unchanged, so the tables name
    // oldMain and oldBak themselves for that size.
    return SealEnv(before, size).substr(0, 4) + before.substr(4);
}

// The re-seal reads its input from process-wide state and its flash calls can be hooked
// process-wide, so both are put back around each test of this fixture.
class EnvStore : public testing::Test {
  protected:
    void SetUp() override { upd::ResetPackageState(); }
    void TearDown() override {
        // TearDown also runs when an ASSERT ended the test early, so hooks still installed at that
        // point do not reach the next test.
        upd::SetMtdFaultForTest(nullptr);
        upd::SetMtdIoctlForTest(nullptr);
        upd::ResetPackageState();
    }

    // Runs the re-seal for an image of that public version; its console.
    static std::string Reseal(const char* pszImagePub, int* piResult) {
        // The re-seal takes no argument: the region size follows from this version, "B1021P00"
        // giving 512 KiB and "B1022P15" 128 KiB. It has to be set before the call.
        upd::CopyText(g_stVersionInfo.szImagePubVersion, pszImagePub);
        testing::internal::CaptureStdout();
        *piResult = update_nvram_UpdateEnvCrc();
        // The console is the return value and the result goes out through piResult, so callers
        // look at iResult in a statement after the one that calls this.
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(EnvStore, ResealsBothCopiesOverTheirPresentBytes) {
    const std::string oldMain = OldCopy("main");
    const std::string oldBak = OldCopy("backup");
    std::string damaged = oldMain;
    // One flipped bit in the CRC word leaves the data alone, so sealing at 512 KiB must give back
    // oldMain exactly. A wrong CRC on flash is thus replaced and not refused.
    damaged[0] ^= 0x01;
    // Already sealed for 128 KiB, so a re-seal at that size computes the same word and the copy
    // must come back byte for byte, erased tail included.
    std::string small = EnvImage({"bootcmd=bootm", "copy=small"}, kNew);
    small.resize(kPart, '\xff');  // the rest of the partition erased
    const struct {
        const char* pszName;
        const char* pszImagePub;
        std::string main, backup;
        std::string wantMain, wantBackup;
    } cases[] = {
        {"512 KiB image over 512 KiB copies", "B1021P00", oldMain, oldBak,                    oldMain,                                     oldBak                 },
        {"128 KiB image over 512 KiB copies", "B1022P15", oldMain, oldBak,                    Resealed(oldMain,                            kNew),
         Resealed(oldBak, kNew)},
        {"a damaged CRC is sealed anew",                              "B1021P00",                                        damaged,                  oldBak,    oldMain, oldBak},
        {"128 KiB copies stay as they are",                             "B1023P00",                                       small,              small, small, small     },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Put(UPDATE_ENV_DEVICE, c.main);
        Put(UPDATE_ENV_BAK_DEVICE, c.backup);
        // No case expects -99, so a result that was never stored cannot pass for a real one.
        int iResult = -99;
        EXPECT_EQ(Reseal(c.pszImagePub, &iResult), "");
        EXPECT_EQ(iResult, 0);
        const std::string main = Get(UPDATE_ENV_DEVICE);
        const std::string backup = Get(UPDATE_ENV_BAK_DEVICE);
        EXPECT_TRUE(main == c.wantMain) << "main copy differs";
        EXPECT_TRUE(backup == c.wantBackup) << "backup copy differs";
        // Checks the CRC at the size the version rule gives, apart from the byte comparison above:
        // "B1021P00" is checked over 512 KiB and "B1022P15" over 128 KiB.
        const size_t ulSize = upd::EnvSizeForImage(c.pszImagePub);
        EXPECT_TRUE(EnvSealed(main, ulSize));
        EXPECT_TRUE(EnvSealed(backup, ulSize));
    }
    // Every write went to erased flash.
    EXPECT_EQ(ReadText("/.devsim/violations").value_or(""), "");
}

// The other tests compare with images sealed by the test helper; this one computes the CRC with
// UPDATE_Crc32 and spells out the byte order on flash.
TEST_F(EnvStore, CrcWordIsLittleEndian) {
    Put(UPDATE_ENV_DEVICE, OldCopy("main"));
    Put(UPDATE_ENV_BAK_DEVICE, OldCopy("backup"));
    int iResult = -99;
    (void)Reseal("B1022P15", &iResult);
    ASSERT_EQ(iResult, 0);
    const std::string main = Get(UPDATE_ENV_DEVICE);
    // The sum starts behind its own four-byte word, so it runs over 131072 - 4 = 131068 bytes.
    const uint32_t ulCrc =
        UPDATE_Crc32(0, reinterpret_cast<const unsigned char*>(main.data()) + 4, kNew - 4);
    // Lowest byte first: a CRC of 0x11223344 has to be stored as 44 33 22 11.
    EXPECT_EQ(main.substr(0, 4),
              std::string({static_cast<char>(ulCrc), static_cast<char>(ulCrc >> 8),
                           static_cast<char>(ulCrc >> 16), static_cast<char>(ulCrc >> 24)}));
}

// The write in between sees the backup re-sealed and the main copy as it
// was; a failed write gets the backup back byte for byte, also when the
// region shrinks and the bytes past it were never touched.
TEST_F(EnvStore, BootLoaderWriteRunsBetweenTheTwoCopies) {
    const std::string oldMain = OldCopy("main");
    const std::string oldBak = OldCopy("backup");
    const struct {
        const char* pszName;
        const char* pszImagePub;
        // What the boot loader write returns. Zero is success; 3 and -1 show that a failure of
        // either sign brings the old backup back and leaves the main copy alone.
        int iWrite;
        std::string wantMain, wantBackup;
    } cases[] = {
        {"write succeeds, region shrinks", "B1022P15", 0, Resealed(oldMain,            kNew),
         Resealed(oldBak, kNew)},
        {"write succeeds, same region",                           "B1021P00",                                     0,          oldMain, oldBak},
        {"write fails, region shrinks",                          "B1022P15",                                    3,         oldMain, oldBak },
        {"write fails, same region",                          "B1021P00",                                    -1,            oldMain,    oldBak  },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Put(UPDATE_ENV_DEVICE, oldMain);
        Put(UPDATE_ENV_BAK_DEVICE, oldBak);
        const size_t ulSize = upd::EnvSizeForImage(c.pszImagePub);
        upd::CopyText(g_stVersionInfo.szImagePubVersion, c.pszImagePub);
        int iWrites = 0;
        testing::internal::CaptureStdout();
        // The callback stands for the boot loader write and looks at the flash from inside the
        // sequence, at the one moment when the backup is already sealed for the new image and the
        // main copy still for the old one.
        const int iResult = update_nvram_UpdateEnvCrcAround([&] {
            ++iWrites;
            EXPECT_TRUE(Get(UPDATE_ENV_DEVICE) == oldMain) << "main copy changed before the write";
            // Holds for the 512 KiB cases too, where re-sealing an intact copy gives the same
            // bytes.
            EXPECT_TRUE(Get(UPDATE_ENV_BAK_DEVICE) == Resealed(oldBak, ulSize))
                << "backup not re-sealed before the write";
            return c.iWrite;
        });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The write's own value must come through unchanged, 3 as 3 and -1 as -1, not folded into
        // one error code.
        EXPECT_EQ(iResult, c.iWrite);
        EXPECT_EQ(iWrites, 1);
        EXPECT_TRUE(Get(UPDATE_ENV_DEVICE) == c.wantMain) << "main copy differs";
        EXPECT_TRUE(Get(UPDATE_ENV_BAK_DEVICE) == c.wantBackup) << "backup copy differs";
    }
    // A file that is not there reads as "", so it counts as no violation recorded.
    EXPECT_EQ(ReadText("/.devsim/violations").value_or(""), "");
}

// Faults the simulated flash cannot produce: the nth call of one kind fails.
struct Fault {
    // The kind of call to fail. Calls of other kinds pass and are not counted, so iNth is a
    // position among calls of this kind.
    upd::MtdCall call;
    int iNth;  // 0: none
    // The value the failing call appears to return. It need not be negative: a seek answering 7
    // stands for a position other than the one asked for.
    long lResult;
    // Calls of this kind seen so far. It has to start at 0, which assigning a case's Fault to
    // g_fault takes care of.
    int iCount;
};
// The hooks are plain functions without a capture, so their settings and counters live at
// namespace scope and each test sets them before it installs a hook.
Fault g_fault{};
int g_eraseToFail = 0;  // the nth MEMERASE fails with -1 (EIO); 0: none
int g_erases = 0;
int g_badToAnswer = 0;  // the nth MEMGETBADBLOCK answers 1, bad; 0: none
int g_badQueries = 0;

// Returning false lets the real call go ahead; returning true puts *plResult in its place, and the
// flash is not touched.
bool FaultHook(upd::MtdCall call, int /*fd*/, long* plResult) {
    // The count moves only when the kind matches, and it is raised before the comparison. The
    // first call is thus 1, an iNth of 0 never matches, and calls after the nth succeed again.
    if (call != g_fault.call || ++g_fault.iCount != g_fault.iNth) return false;
    errno = EIO;
    *plResult = g_fault.lResult;
    return true;
}

int EraseHook(int fd, unsigned long request, void* arg) {
    // Each counter moves only for its own request, so bad-block queries do not shift the number of
    // the erase to fail. The failing erase never reaches the flash, which is why that block keeps
    // its old bytes.
    if (request == MEMERASE && ++g_erases == g_eraseToFail) {
        errno = EIO;
        return -1;
    }
    // MEMGETBADBLOCK answers through its return value: 1 is a bad block, 0 a good one, so no errno
    // is needed here.
    if (request == MEMGETBADBLOCK && ++g_badQueries == g_badToAnswer) return 1;
    return ::ioctl(fd, request, arg);
}

// Nothing is erased, nor the write run, when a copy cannot be re-sealed.
TEST_F(EnvStore, CheckBeforeTheFirstEraseRefusesABadBlock) {
    const std::string oldMain = OldCopy("main");
    const std::string oldBak = OldCopy("backup");
    Put(UPDATE_ENV_DEVICE, oldMain);
    Put(UPDATE_ENV_BAK_DEVICE, oldBak);
    upd::CopyText(g_stVersionInfo.szImagePubVersion, "B1022P15");
    g_badToAnswer = 2;  // the backup's only block of the 128 KiB region
    g_badQueries = 0;
    upd::SetMtdIoctlForTest(&EraseHook);
    const char* const kMsg =
        "BakEnv has a bad block at 0x0 of /dev/mtd7, environment left as it is\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_CheckEnvCrc(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMsg);
    // The check above has used up queries 1 and 2. Without the reset the backup's query would be
    // number 4 in the next call, and no block would be answered as bad.
    g_badQueries = 0;
    bool bWritten = false;
    testing::internal::CaptureStdout();
    // The callback notes that it ran and reports success, so a -1 can only come from the check
    // before it.
    EXPECT_EQ(update_nvram_UpdateEnvCrcAround([&] { return bWritten = true, 0; }), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kMsg);
    upd::SetMtdIoctlForTest(nullptr);
    EXPECT_FALSE(bWritten);
    EXPECT_TRUE(Get(UPDATE_ENV_DEVICE) == oldMain);
    EXPECT_TRUE(Get(UPDATE_ENV_BAK_DEVICE) == oldBak);
}

// The node disappears (its bind mount and mount point), or comes back.
void Hide(const char* pszDevice) {
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds the device
    // open.
    ASSERT_EQ(::umount2(pszDevice, MNT_DETACH), 0) << std::strerror(errno);
    // Comes after the unmount, since a mount point in use cannot be removed. Left in place, the
    // plain file underneath would still open, and the case needs an open that fails.
    ASSERT_EQ(::unlink(pszDevice), 0);
}
void Restore(const char* pszDevice, const std::string& image) {
    // A bind mount needs an existing target, so the empty file has to be there first.
    ASSERT_TRUE(upd::test::WriteText(pszDevice, ""));
    ASSERT_EQ(::mount(image.c_str(), pszDevice, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
}

// What a copy holds after a failed run: its old bytes, the old bytes with the CRC word for 128
// KiB, or 0xff over the first 128 KiB with the old bytes behind it.
enum class After { kUnchanged, kResealed, kErased };

// Fails the re-seal at one step after another and checks message, result and both partitions. The
// cases show the order: both copies are read and checked for bad blocks, then the backup is erased
// and written, then the main copy. At most one copy is left erased, wherever the run stops.
TEST_F(EnvStore, EveryFailureIsReportedAndPassedOn) {
    using upd::MtdCall;
    // The part both copies share; the cases put "Env " or "BakEnv " in front. 0x20000 is the
    // region for "B1022P15", the version used throughout this test.
    const std::string kEraseMsg = "Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n";
    const struct {
        const char* pszName;
        const char* pszHide;  // a node that does not open
        Fault fault;
        // Counts over both copies: erase 1 is the backup's and erase 2 the main copy's, so failing
        // the second leaves the backup already re-sealed.
        int iEraseToFail;
        int iBadBlock;  // the nth bad-block query answers bad; 0: none
        std::string console;
        int iResult;
        After main, backup;
    } cases[] = {
        {"main does not open",
         UPDATE_ENV_DEVICE,     {},
         0, 0,
         "Failed to open /dev/mtd2\n",                                              -1,
         After::kUnchanged,
         After::kUnchanged},
        {"backup does not open",
         UPDATE_ENV_BAK_DEVICE, {},
         0, 0,
         "Failed to open /dev/mtd7\n",                                              -1,
         After::kUnchanged,
         After::kUnchanged},
        {"main read",
         nullptr,               {MtdCall::kRead, 1, -1, 0},
         0, 0,
         "Env Failed to read flash\n",                                              -1,
         After::kUnchanged,
         After::kUnchanged},
        {"backup read",
         nullptr,               {MtdCall::kRead, 2, -1, 0},
         0, 0,
         "BakEnv Failed to read flash\n",                                           -1,
         After::kUnchanged,
         After::kUnchanged},
        {"seek before a read lands elsewhere",
         nullptr,               {MtdCall::kSeek, 1, 7, 0},
         0, 0,
         "Failed to opt file postion\n",                                            7,
         After::kUnchanged,
         After::kUnchanged},
        {"seek after the reads",
         nullptr,               {MtdCall::kSeek, 4, -1, 0},
         0, 0,
         "Failed to opt file postion\n",                                            -1,
         After::kUnchanged,
         After::kUnchanged},
        {"seek before the backup write",
         nullptr,               {MtdCall::kSeek, 5, -1, 0},
         0, 0,
         "Failed to opt file postion\n",                                            -1,
         After::kUnchanged,
         After::kErased   },
        {"bad block in the main region",
         nullptr,               {},
         0, 1,
         "Env has a bad block at 0x0 of /dev/mtd2, environment left as it is\n",    -1,
         After::kUnchanged,
         After::kUnchanged},
        {"bad block in the backup region",
         nullptr,               {},
         0, 2,
         "BakEnv has a bad block at 0x0 of /dev/mtd7, environment left as it is\n", -1,
         After::kUnchanged,
         After::kUnchanged},
        {"backup erase",
         nullptr,               {},
         1, 0,
         "BakEnv " + kEraseMsg,
         -1,
         After::kUnchanged,
         After::kUnchanged},
        {"main erase",
         nullptr,               {},
         2, 0,
         "Env " + kEraseMsg,
         -1,
         After::kUnchanged,
         After::kResealed },
        {"backup write",
         nullptr,               {MtdCall::kWrite, 1, -1, 0},
         0, 0,
         "Failed to wirte bakenv",                                                  -1,
         After::kUnchanged,
         After::kErased   },
        {"main write",
         nullptr,               {MtdCall::kWrite, 2, -1, 0},
         0, 0,
         "Failed to wirte bakenv",                                                  -1,
         After::kErased,
         After::kResealed },
    };
    const std::string oldMain = OldCopy("main");
    const std::string oldBak = OldCopy("backup");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Put(UPDATE_ENV_DEVICE, oldMain);
        Put(UPDATE_ENV_BAK_DEVICE, oldBak);
        // Copies the case's Fault with its count of 0, so numbering starts afresh for each case,
        // as it does for the erases and bad-block queries below.
        g_fault = c.fault;
        g_eraseToFail = c.iEraseToFail;
        g_erases = 0;
        g_badToAnswer = c.iBadBlock;
        g_badQueries = 0;
        upd::SetMtdFaultForTest(&FaultHook);
        upd::SetMtdIoctlForTest(&EraseHook);
        // Comes after Put, which needs the node to fill the partition.
        if (c.pszHide != nullptr) Hide(c.pszHide);
        int iResult = -99;
        EXPECT_EQ(Reseal("B1022P15", &iResult), c.console);
        EXPECT_EQ(iResult, c.iResult);
        if (c.pszHide != nullptr)
            Restore(c.pszHide, std::string("/.devsim/flash/") + (c.pszHide + 5) + ".img");
        // The hooks go before the flash is judged, so the next case starts without them whatever
        // this one did.
        upd::SetMtdFaultForTest(nullptr);
        upd::SetMtdIoctlForTest(nullptr);
        const struct {
            const char* pszDevice;
            const std::string& before;
            After after;
        } copies[] = {
            {UPDATE_ENV_DEVICE,     oldMain, c.main  },
            {UPDATE_ENV_BAK_DEVICE, oldBak,  c.backup},
        };
        for (const auto& copy : copies) {
            SCOPED_TRACE(copy.pszDevice);
            std::string want = copy.before;
            if (copy.after == After::kResealed) want = Resealed(copy.before, kNew);
            // Only the 128 KiB region was erased: 131072 bytes become 0xff and the 384 KiB behind
            // them, the 0x5a marks included, must still be there.
            if (copy.after == After::kErased) want.replace(0, kNew, kNew, '\xff');
            EXPECT_TRUE(Get(copy.pszDevice) == want);
        }
    }
}

// A boot loader write that fails, and then the backup cannot be put back
// either: said so, the write's failure is the result, and the main copy,
// which the old boot loader still reads, is as it was.
TEST_F(EnvStore, BackupThatCannotBePutBackIsReported) {
    using upd::MtdCall;
    const std::string kEraseMsg =
        "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n";
    // After a failed write the main copy is not touched, so the second erase and the second write
    // are both the backup's, put back to its old bytes. A failed erase leaves it re-sealed; a
    // failed write comes after the erase and leaves it blank.
    const struct {
        const char* pszName;
        Fault fault;
        int iEraseToFail;
        std::string console;
        After backup;
    } cases[] = {
        {"the backup's erase fails", {}, 2, kEraseMsg + "BakEnv not restored\n",           After::kResealed},
        {"the backup's write fails",
         {MtdCall::kWrite, 2, -1, 0},
         0,                                 "Failed to wirte bakenvBakEnv not restored\n",
         After::kErased                                                                                    },
    };
    const std::string oldMain = OldCopy("main");
    const std::string oldBak = OldCopy("backup");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Put(UPDATE_ENV_DEVICE, oldMain);
        Put(UPDATE_ENV_BAK_DEVICE, oldBak);
        upd::CopyText(g_stVersionInfo.szImagePubVersion, "B1022P15");
        g_fault = c.fault;
        g_eraseToFail = c.iEraseToFail;
        g_erases = 0;
        g_badToAnswer = 0;
        upd::SetMtdFaultForTest(&FaultHook);
        upd::SetMtdIoctlForTest(&EraseHook);
        testing::internal::CaptureStdout();
        // 3 cannot be mistaken for the -1 of a failed erase or write, so the result shows which of
        // the two failures was passed on.
        const int iResult = update_nvram_UpdateEnvCrcAround([] { return 3; });
        const std::string console = testing::internal::GetCapturedStdout();
        upd::SetMtdFaultForTest(nullptr);
        upd::SetMtdIoctlForTest(nullptr);
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(iResult, 3) << "the write's failure, not the restore's";
        EXPECT_TRUE(Get(UPDATE_ENV_DEVICE) == oldMain) << "main copy changed";
        std::string want = oldBak;
        if (c.backup == After::kResealed) want = Resealed(oldBak, kNew);
        if (c.backup == After::kErased) want.replace(0, kNew, kNew, '\xff');
        EXPECT_TRUE(Get(UPDATE_ENV_BAK_DEVICE) == want) << "backup copy differs";
    }
}

// Runs without the fixture, so it resets the package state itself, before each case and once at
// the end.
TEST(EnvCrcRule, BaselinesBoardsAndRevisions) {
    const struct {
        const char* pszName;
        // Matched from the start: "KWTDM614J207S05B10" still counts as the M line baseline, while
        // "KWTDM614J207S0", one character short, does not.
        const char* pszInner;
        // The excluded boards are compared whole, apart from the line end: "QMX-T410-K08@64-L" is
        // left out, and "QMX-T410-K08@64-LX" needs the update.
        const char* pszBoard;  // /proc/board_type
        // With a new image, revision 57 needs the update while 58 and 59 do not. An empty file
        // gives no revision and counts as no need.
        const char* pszRev;    // /proc/uboot_rev
        const char* pszImagePub;
        int iNeed;
        const char* pszConsole;
    } cases[] = {
        {"other product",       "SIMNVR7N128B1015P01", "SIM-NVR-B7\n",         "UB57.01\n", "B1021P00", 0, ""},
        {"baseline cut short",  "KWTDM614J207S0",      "SIM-NVR-B7\n",         "UB57.01\n", "B1021P00", 0, ""},
        {"old image, M line",   "KWTDM614J207S05B10",  "SIM-NVR-B7\n",         "UB60.01\n", "B1021P00", 1,
         "Image need to update env\n"                                                                        },
        {"old image, X line",   "KWTDX614J105S19",     "SIM-NVR-B7\n",         "UB60.01\n", "B1022P14", 1,
         "Image need to update env\n"                                                                        },
        {"excluded board 32",   "KWTDM614J207S05",     "QMX-T410-K08@32-L\n",  "UB57.01\n", "B1021P00", 0,
         ""                                                                                                  },
        {"excluded board 64",   "KWTDM614J207S05",     "QMX-T410-K08@64-L\n",  "UB57.01\n", "B1021P00", 0,
         ""                                                                                                  },
        {"board one longer",    "KWTDM614J207S05",     "QMX-T410-K08@64-LX\n", "UB57.01\n", "B1021P00", 1,
         "Image need to update env\n"                                                                        },
        {"new image, rev 57",   "KWTDM614J207S05",     "SIM-NVR-B7\n",         "UB57.01\n", "B1022P15", 1,
         "Local need to update env\n"                                                                        },
        {"new image, rev 58",   "KWTDM614J207S05",     "SIM-NVR-B7\n",         "UB58.01\n", "B1022P15", 0, ""},
        {"new image, rev 59",   "KWTDX614J105S19",     "SIM-NVR-B7\n",         "UB59.01\n", "B1023P00", 0, ""},
        {"revision unreadable", "KWTDM614J207S05",     "SIM-NVR-B7\n",         "",          "B1022P15", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        upd::ResetPackageState();
        upd::CopyText(g_stVersionInfo.szLocalInnerVersion, c.pszInner);
        upd::CopyText(g_stVersionInfo.szImagePubVersion, c.pszImagePub);
        ASSERT_TRUE(upd::test::WriteText("/proc/board_type", c.pszBoard));
        ASSERT_TRUE(upd::test::WriteText("/proc/uboot_rev", c.pszRev));
        testing::internal::CaptureStdout();
        EXPECT_EQ(update_nvram_NeedUpdateEnvCrc(), c.iNeed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
    }
    upd::ResetPackageState();
}

}  // namespace
