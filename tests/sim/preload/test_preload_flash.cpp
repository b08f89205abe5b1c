// MTD requests and flash data semantics as an ordinary program sees them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preloaded_state_dir.h"

namespace devsim::test {
namespace {

// Each case runs the probe program once, with the library preloaded, on a fresh simulated device
// and compares the probe's lines, its exit status, the recorded violations and the size of the
// flash image. A case is one table row. Its operations run in one invocation of the probe, so the
// open descriptor and the file position carry over, and a result can depend on the words before
// it. The tables are split by subject and feed the same test body through separate instantiations,
// so a new case normally needs a row and no code.
struct FlashCase {
    // Becomes the last part of the test's name through ByName, so it may hold only letters, digits
    // and underscores and has to be unique within its table.
    const char* name;
    // Describes mtd5 only. kNand has four blocks of 16384 bytes, 512-byte pages and block 2 marked
    // bad; kNor has the same blocks, writes single bytes and has no bad block. The eMMC node gets
    // its own geometry in the test body.
    const char* geom;
    // Each entry becomes one line of device.conf, after the profile line that SimDevice writes
    // first. Empty means that the profile line stands alone.
    std::vector<std::string> conf;
    // The image file stores the complement of the flash, so true fills it with 0xff bytes, while
    // false leaves it as zeros, which read back as 0xff.
    bool programmed;  // flash all 0x00 instead of erased
    // One probe word each, written "op:arg:arg", with the path tokens still in place. Expand
    // replaces them once the device's directory exists.
    std::vector<std::string> ops;
    // One entry for each line printed, which need not match the number of operations:
    // "forked_child_writes" has six words but five lines, since "join" prints nothing and "fork"
    // reports only the child's status.
    std::vector<std::string> expected;
    // The whole log is compared, so an empty string demands that nothing was recorded, and a
    // misuse expected by a case has to be listed even if the call itself succeeded.
    std::string violations;  // with pids as P
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FlashCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const FlashCase& c, std::ostream* os) {
    *os << c.name;
}

// "DEV", "EMMC" and "SRC" in an operation stand for the paths of the fixture.
std::vector<std::string> Expand(const SimDevice& dev, const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    // Taken by value because the tokens are replaced in place; the table row itself stays
    // unchanged.
    for (std::string op : ops) {
        // Tokens are upper case and operation names lower case, so a token cannot match inside an
        // operation's name. "open:EMMC:r" becomes "open:", the path of dev/mmcblk0p3 and ":r". The
        // probe prints only the part before the first colon, so these temporary paths never appear
        // in the expected lines.
        for (const auto& [token, path] : {
                 std::pair<std::string, std::string>{"DEV",  dev.Dev()           },
                 {"EMMC", dev.Dev("mmcblk0p3")},
                 {"SRC",  dev.File("src")     }
        }) {
            // Replaces the first occurrence of each token, which is enough for words that name one
            // path. The test for npos is needed because replace throws when the position lies past
            // the end of the string.
            if (const size_t at = op.find(token); at != std::string::npos)
                op.replace(at, token.size(), path);
        }
        out.push_back(op);
    }
    return out;
}

// Builds one log line as SimDevice::Violations returns it, with P already in place of the pid. The
// node and the program name are fixed, so it fits only misuse of mtd5 by the probe. The closing
// newline is part of the text, so a case that expects two violations can join two results with +,
// in the order of recording.
std::string Violation(const char* kind, unsigned offset, unsigned length) {
    return "{\"node\":\"mtd5\",\"kind\":\"" + std::string(kind) +
           "\",\"offset\":" + std::to_string(offset) + ",\"length\":" + std::to_string(length) +
           ",\"pid\":P,\"comm\":\"preload_probe\"}\n";
}

// One full NAND page as 1024 hex digits. It must stay above kWrites, whose initialiser uses it:
// objects of one source file that are initialised at run time are set up in the order of their
// definitions, and a later kPage5a would still be empty there.
const std::string kPage5a = Repeat("5a", 512);

// Holds no state of its own. The device is built in the test body because its constructor needs
// the values of the row.
class FlashSemantics : public ::testing::TestWithParam<FlashCase> {};

// The order of the steps matters: nodes and the source file have to exist before the probe opens
// them, and the log and the image are looked at only after Probe has returned, which it does once
// the process has been waited for.
TEST_P(FlashSemantics, ProgramSeesDeviceBehaviour) {
    const FlashCase& c = GetParam();
    // A new temporary directory for each case, so erases, programmed bytes and violations of one
    // row cannot reach another.
    SimDevice dev(c.geom, c.conf, c.programmed);
    // Added for each row, so that any of them can use EMMC next to DEV. The node starts erased,
    // which is why an untouched byte of it reads ff.
    dev.AddNode("mmcblk0p3", kEmmc);
    // As long as the 4096 bytes that the probe asks copy_file_range and sendfile to move, so a
    // refusal cannot be put down to an empty source.
    Spill(dev.File("src"), std::string(4096, 'x'));
    const RunResult r = dev.Probe(Expand(dev, c.ops));
    // Compares the output as one text, so a missing, additional or reordered line fails the case
    // as well as a wrong result.
    EXPECT_EQ(Lines(c.expected), r.out);
    // This is the raw wait status, so 0 means a normal exit with code 0. The field starts at -1,
    // and a probe that could not be started therefore fails here too.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.violations, dev.Violations());
    // Requests and writes must leave the image at its full 65536 bytes. This catches an open for
    // writing that truncates it, an ftruncate that gets through and a write past the end that
    // extends it. Only mtd5 is measured.
    EXPECT_EQ(static_cast<off_t>(kSize), dev.ImageSize());
}

// Blocks are 16384 bytes, so kNand's bad block 2 covers 32768 to 49151, and offset 40000 counts as
// bad. "erase_stops_at_bad_block" asks for blocks 1 to 3: block 1 reads ff, then EIO leaves block
// 3 at 00. In "erase_fills_ff" the reads straddle both edges of the erased block, to show that its
// neighbours keep 00. "erase:49152:32768" fails because it would end at 81920, past 65536. An
// unknown request gives EPERM on a read-only descriptor but ENOTTY on a writable one, so access is
// checked before the request is recognised.
const FlashCase kRequests[] = {
    {"nand_info",
     kNand, {},
     false, {"open:DEV:r", "info"},
     {"open ok", "info type=4 flags=0x400 size=65536 erasesize=16384 writesize=512 oobsize=16"},
     ""},
    {"nor_info",
     kNor,  {},
     false, {"open:DEV:r", "info"},
     {"open ok", "info type=3 flags=0xc00 size=65536 erasesize=16384 writesize=1 oobsize=0"},
     ""},
    {"erase_fills_ff",
     kNand, {},
     true,  {"open:DEV:rw", "erase:16384:16384", "pread:16382:4", "pread:32766:4"},
     {"open ok", "erase 0", "pread 0000ffff", "pread ffff0000"},
     ""},
    {"erase_aligned_only",
     kNor,  {},
     true,  {"open:DEV:rw", "erase:512:16384", "erase:0:512", "erase:49152:32768", "erase:65536:16384",
      "erase:0:0", "pread:0:2"},
     {"open ok", "erase EINVAL", "erase EINVAL", "erase EINVAL", "erase EINVAL", "erase 0",
      "pread 0000"},
     ""},
    {"erase_stops_at_bad_block",
     kNand, {},
     true,  {"open:DEV:rw", "erase:16384:49152", "pread:16384:1", "pread:32768:1", "pread:49152:1"},
     {"open ok", "erase EIO", "pread ff", "pread 00", "pread 00"},
     ""},
    {"erase64",
     kNand, {},
     true,  {"open:DEV:rw", "erase64:0:16384", "pread:0:1"},
     {"open ok", "erase64 0", "pread ff"},
     ""},
    {"read_only_descriptor",
     kNor,  {},
     true,  {"open:DEV:r", "erase:0:16384", "unlock:0:65536", "ioctl:0x1234", "info", "pread:0:1"},
     {"open ok", "erase EPERM", "unlock EPERM", "ioctl EPERM",
      "info type=3 flags=0xc00 size=65536 erasesize=16384 writesize=1 oobsize=0", "pread 00"},
     ""},
 // The lock requests as mtd_lock, mtd_unlock and mtd_is_locked answer:
  // the range is checked before raw NAND's ENOTSUPP (524), and NAND has
  // no lock query at all.
    {"locks_nand",
     kNand, {},
     false, {"open:DEV:rw", "unlock:0:65536", "unlock:0:65537", "unlock:65536:0", "unlock:0:0",
      "lock:16384:16384", "lock:65536:1", "islocked:0:65536", "islocked:0:65537"},
     {"open ok", "unlock errno524", "unlock EINVAL", "unlock EINVAL", "unlock 0", "lock errno524",
      "lock EINVAL", "islocked EOPNOTSUPP", "islocked EOPNOTSUPP"},
     ""},
    {"locks_nor",
     kNor,  {},
     false, {"open:DEV:rw", "unlock:0:65536", "unlock:0:65537", "unlock:65536:0", "lock:0:16384",
      "islocked:0:65536", "islocked:16384:65536"},
     {"open ok", "unlock 0", "unlock EINVAL", "unlock EINVAL", "lock 0", "islocked 0",
      "islocked EINVAL"},
     ""},
 // Uniform erase blocks: no erase regions.  The ECC statistics count the
  // node's bad blocks; the rest stays 0.  All are read-only requests.
    {"regions_and_ecc_stats_nand",
     kNand, {},
     false, {"open:DEV:r", "regions", "regioninfo:0", "eccstats"},
     {"open ok", "regions 0", "regioninfo EINVAL",
      "eccstats corrected=0 failed=0 badblocks=1 bbtblocks=0"},
     ""},
    {"regions_and_ecc_stats_nor",
     kNor,  {},
     false, {"open:DEV:r", "regions", "eccstats"},
     {"open ok", "regions 0", "eccstats corrected=0 failed=0 badblocks=0 bbtblocks=0"},
     ""},
    {"bad_blocks_nand",
     kNand, {},
     false, {"open:DEV:r", "bad:0", "bad:32768", "bad:40000", "bad:49152", "bad:65536"},
     {"open ok", "bad 0", "bad 1", "bad 1", "bad 0", "bad EINVAL"},
     ""},
    {"bad_blocks_nor_zero",
     kNor,  {"nor_badblock=zero"},
     false, {"open:DEV:r", "bad:0", "bad:32768", "bad:65536"},
     {"open ok", "bad 0", "bad 0", "bad EINVAL"},
     ""},
    {"bad_blocks_nor_eopnotsupp",
     kNor,  {"nor_badblock=eopnotsupp"},
     false, {"open:DEV:r", "bad:0"},
     {"open ok", "bad EOPNOTSUPP"},
     ""},
    {"unknown_request",
     kNand, {},
     false, {"open:DEV:rw", "ioctl:0x1234"},
     {"open ok", "ioctl ENOTTY"},
     ""},
};

// Programming can only clear bits: 0xf0 followed by 0x3c leaves 0x30, and ff over 00 stays 00 yet
// is still recorded. Misaligned NAND writes fail with EINVAL, store nothing and are logged with
// the offset and length asked for. At the end of the node a write is cut short, so three bytes at
// 65534 return 2, and one starting at 65536 gets ENOSPC; a read there returns no data, hence
// "pread " with its trailing space. eMMC overwrites freely: 0f00 over aabb reads 0f00, where flash
// would give 0a00.
const FlashCase kWrites[] = {
    {"nand_page_write",
     kNand,                                                            {},
     false,                                                                                                                                    {"open:DEV:rw", "fill:0:0x5a:512", "pread:0:2", "pread:510:4"},
     {"open ok", "fill 512", "pread 5a5a", "pread 5a5affff"},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                            },
    {"unerased_write_ands_and_is_recorded",
     kNand,                                                            {},
     false,                                                                                                                                    {"open:DEV:rw", "fill:512:0xf0:512", "fill:512:0x3c:512", "pread:512:1"},
     {"open ok", "fill 512", "fill 512", "pread 30"},
     Violation("write-over-unerased",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                512, 512)},
    {"write_over_programmed_flash",
     kNor,                                                          {},
     true,                                                                                                                                     {"open:DEV:rw", "pwrite:8:ff", "pread:8:1"},
     {"open ok", "pwrite 1", "pread 00"},
     Violation("write-over-unerased",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                          8, 1)},
    {"nand_misaligned_offset",
     kNand,                               {},
     false,                                                                                                 {"open:DEV:rw", "fill:100:0:512", "pread:100:1"},
     {"open ok", "fill EINVAL", "pread ff"},
     Violation("misaligned-write",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                        100, 512)},
    {"nand_misaligned_length",
     kNand,                           {},
     false,                                                                                                        {"open:DEV:rw", "fill:0:0:100"},
     {"open ok", "fill EINVAL"},
     Violation("misaligned-write",0, 100)},
    {"nor_byte_write",
     kNor,                                                            {},
     false,                                                                                                               {"open:DEV:rw", "pwrite:3:aabb", "pread:2:4"},
     {"open ok", "pwrite 2", "pread ffaabbff"},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                    },
 // The kernel writes into a bad block and reads it back; the write is a
  // misuse all the same.
    {"write_into_bad_block",
     kNand,                                                             {},
     false,                                                                                                                                    {"open:DEV:rw", "fill:32768:0x5a:512", "pread:32768:2"},
     {"open ok", "fill 512", "pread 5a5a"},
     Violation("write-into-bad-block",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             32768, 512)},
 // SLC NAND with 256-byte ECC steps takes subpages: halves of a 512-byte
  // page (quarters of a 2 KiB one), nothing smaller.
    {"nand_subpage_writes",
     kNand,                                                            {},
     false,                                                                                                                                    {"open:DEV:rw", "fill:256:0x5a:256", "fill:1024:0x5a:768", "pread:254:4", "fill:128:0:256"},
     {"open ok", "fill 256", "fill 768", "pread ffff5a5a", "fill EINVAL"},
     Violation("misaligned-write",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               128, 256)},
    {"write_at_end",
     kNor,                                                          {},
     false,                                                                                                                                    {"open:DEV:rw", "pwrite:65536:aa", "pwrite:65534:aabbcc", "pread:65534:4", "pread:65536:1"},
     {"open ok", "pwrite ENOSPC", "pwrite 2", "pread aabb", "pread "},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         },
    {"access_modes",
     kNor,                                {},
     false,                                                                                                {"open:DEV:r", "pwrite:0:00", "open:DEV:w", "pread:0:1", "write:00"},
     {"open ok", "pwrite EBADF", "open ok", "pread EBADF", "write 1"},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             },
    {"position",
     kNor, {},
     false,                                                                                                                                     {"open:DEV:rw", "write:aabb", "write:cc", "seek:0:cur", "seek:0:set", "read:3", "seek:0:end",
      "read:4", "seek:1:end", "seek:-1:set", "seek:16:set", "readv:1,2"},
     {"open ok", "write 2", "write 1", "seek 3", "seek 0", "read aabbcc", "seek 65536", "read ",
      "seek EINVAL", "seek EINVAL", "seek 16", "readv ffffff"},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       },
    {"writev_takes_each_iovec",
     kNand, {},
     false,                                                                                                                                     {"open:DEV:rw", "writev:" + kPage5a + "," + kPage5a, "pread:1022:4", "writev:5a"},
     {"open ok", "writev 1024", "pread 5a5affff", "writev EINVAL"},
     Violation("misaligned-write",                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       1024, 1)},
    {"mmap_refused",                     kNand,        {},                                                                    false,                                                                                                                                     {"open:DEV:r", "mmap"},                                                                                                                                                                                                                                                   {"open ok", "mmap ENODEV"},                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     },
    {"in_kernel_copies_refused",
     kNor,    {},
     false,                                                                                                       {"open:DEV:rw", "copy:SRC", "sendfile:SRC", "pread:0:1"},
     {"open ok", "copy EINVAL", "sendfile EINVAL", "pread ff"},
     ""},
    {"ftruncate_refused",
     kNor,                                                {},
     false,{"open:DEV:rw", "ftruncate:0"},
     {"open ok", "ftruncate EINVAL"},
     ""},
    {"emmc_overwrites",
     kNand,                                                            {},
     false,                                                                                {"open:EMMC:rw", "pwrite:1:aabb", "pwrite:1:0f00", "pread:0:4", "info", "pwrite:65536:00"},
     {"open ok", "pwrite 2", "pwrite 2", "pread ff0f00ff", "info ENOTTY", "pwrite ENOSPC"},
     ""                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     },
};

// Stream writes reach the device only when the buffer is flushed, so the 100 misaligned bytes are
// accepted by fwrite and refused at fclose, with one violation for the whole buffer. Opening with
// "w" asks for truncation, yet the programmed 00 must survive. The device number 90,10 is that of
// mtd5: MTD character devices have major 90, and the minor is twice the index. A duplicate and a
// forked child share the file position with the original, so bb lands at offset 1 after dup, and
// the parent finds itself at 2 after the child's two bytes.
const FlashCase kStreamsAndDescriptors[] = {
    {"fopen_fwrite_fread",
     kNor,                                                                                  {},
     false,                                   {"fopen:DEV:r+", "fwrite:aabbccdd", "fflush", "fseek:0", "fread:6", "fileno", "fclose"},
     {"fopen ok", "fwrite 4", "fflush 0", "fseek 0", "fread aabbccddffff",
      "fileno chr 90,10 size=0", "fclose 0"},
     ""                                                                                               },
    {"fwrite_over_programmed_flash",
     kNor,                                                                                  {},
     true,                                    {"fopen:DEV:r+", "fwrite:ffff", "fclose", "open:DEV:r", "pread:0:2"},
     {"fopen ok", "fwrite 2", "fclose 0", "open ok", "pread 0000"},
     Violation("write-over-unerased",                                                                   0, 2)},
    {"fopen_w_keeps_flash",
     kNor,                                                                                 {},
     true,                                    {"fopen:DEV:w", "fclose", "open:DEV:r", "pread:0:1"},
     {"fopen ok", "fclose 0", "open ok", "pread 00"},
     ""    },
    {"buffered_misaligned_nand_write",
     kNand,                                                                                  {},
     false,                                   {"fopen:DEV:w", "fwrite:" + Repeat("00", 100), "fclose"},
     {"fopen ok", "fwrite 100", "fclose EINVAL"},
     Violation("misaligned-write", 0, 100)},
    {"dup_shares_position",
     kNor,                                                       {},
     false, {"open:DEV:rw", "write:aa", "dup", "write:bb", "pread:0:3", "fstat"},
     {"open ok", "write 1", "dup ok", "write 1", "pread aabbff", "fstat chr 90,10 size=0"},
     ""                                   },
    {"forked_child_writes",
     kNor, {},
     false,                                    {"open:DEV:rw", "fork", "write:aabb", "join", "seek:0:cur", "pread:0:3"},
     {"open ok", "child write 2", "fork status=0", "seek 2", "pread aabbff"},
     ""                                                                                         },
};

// The option inverts the lowest bit of the byte at 0x10 as it is read: erased ff reads fe, and
// after 00 is programmed it reads 01. Reading three bytes from 0x0f gives ff01ff, so the
// neighbours are untouched. Both pread and a positioned read have to show it, while the same
// offset on the eMMC node reads ff because the option names mtd5. The write reports success and no
// violation is recorded.
const FlashCase kKnobs[] = {
    {"readback_flip",
     kNor, {"readback_flip=mtd5:0x10"},
     false, {"open:DEV:rw", "pread:0x10:1", "pwrite:0x10:00", "pread:0x0f:3", "pread:0x10:1",
      "seek:0x10:set", "read:1", "open:EMMC:r", "pread:0x10:1"},
     {"open ok", "pread fe", "pwrite 1", "pread ff01ff", "pread 01", "seek 16", "read 01",
      "open ok", "pread ff"},
     ""},
};

// The prefix and the row's name form the full test name, such as
// "Requests/FlashSemantics.ProgramSeesDeviceBehaviour/nand_info", so one table or one row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Requests, FlashSemantics, ::testing::ValuesIn(kRequests), ByName());
INSTANTIATE_TEST_SUITE_P(Writes, FlashSemantics, ::testing::ValuesIn(kWrites), ByName());
INSTANTIATE_TEST_SUITE_P(Streams, FlashSemantics, ::testing::ValuesIn(kStreamsAndDescriptors),
                         ByName());
// A table that is not instantiated like this compiles but its rows never run, so a new one needs
// its own line with a prefix not used above.
INSTANTIATE_TEST_SUITE_P(Knobs, FlashSemantics, ::testing::ValuesIn(kKnobs), ByName());

}  // namespace
}  // namespace devsim::test
