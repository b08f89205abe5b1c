/*
 * Tests two helpers for the text head of a package: one turns the checksum text into a 32-bit
 * number, the other splits the head at '$' into up to four fields. The splitter gets a plain
 * pointer without a length, so the tests give it buffers of at least UPDATE_PKG_HEAD_SIZE bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/package_format.h"
#include "package/update_version.h"

namespace {

struct CrcCase {
    const char* pszText;
    uint32_t uExpected;
};

// The results are those of a signed 64-bit number cut to its low 32 bits: 4294967297 is 2^32 + 1
// and leaves 1, and -1 leaves all bits set. Reading stops at the first character that is not part
// of the number, and text without a number gives 0.
const CrcCase kCrcCases[] = {
    {"0",                     0          },
    {"3000000000",            3000000000u},
    {"4294967295",            4294967295u},
    {"4294967296",            0          },
    {"4294967297",            1          },
    {"  +12",                 12         },
    {"-1",                    4294967295u},
    {"123abc",                123        },
    {"abc",                   0          },
    {"",                      0          },
    {"99999999999999999999",  4294967295u}, // saturates at the 64-bit maximum
    {"-99999999999999999999", 0          }, // and at the minimum
};

TEST(VersionHead, CrcSumKeepsTheLow32Bits) {
    for (const CrcCase& c : kCrcCases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(upd::CrcSumValue(c.pszText), c.uExpected);
    }
}

struct SplitCase {
    std::string head;
    int iFields;
    std::string inner;
    std::string second;
    std::string pub;
    std::string crc;
};

TEST(VersionHead, SplitsFieldsByIndex) {
    // Fields longer than their buffers are cut to 128 and 32 characters.
    const std::string longHead = std::string(200, 'i') + "$" + std::string(40, 's') + "$P$1";
    const std::string cutInner(128, 'i');
    const std::string cutSecond(32, 's');
    // iFields counts empty fields as well, so an empty head has 1 and "$$B3120$" has 4. The count
    // stops at 4, and text after a fourth '$' is dropped, not added to the checksum field.
    const SplitCase cases[] = {
        {"INN$X$B3120P01$3000000000",    4, "INN",    "X",       "B3120P01", "3000000000"},
        {"INN$X$B3120P01$12$extra$more", 4, "INN",    "X",       "B3120P01", "12"        },
        {"INN$X$B3120P01",               3, "INN",    "X",       "B3120P01", ""          },
        {"INN",                          1, "INN",    "",        "",         ""          },
        {"",                             1, "",       "",        "",         ""          },
        {"$$B3120$",                     4, "",       "",        "B3120",    ""          },
        {longHead,                       4, cutInner, cutSecond, "P",        "1"         },
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        std::string head = c.head;
        head.resize(UPDATE_PKG_HEAD_SIZE, '\0');
        upd::VersionHead st;
        upd::SplitVersionHead(head.data(), &st);
        EXPECT_EQ(st.iFields, c.iFields);
        EXPECT_EQ(st.szInnerVersion, c.inner);
        EXPECT_EQ(st.szSecond, c.second);
        EXPECT_EQ(st.szPubVersion, c.pub);
        EXPECT_EQ(st.szCrcSum, c.crc);
    }
}

TEST(VersionHead, ReadsNoFurtherThanTheHead) {
    // 256 bytes without a NUL, followed by a fourth field that must not count.
    std::string buf(UPDATE_PKG_HEAD_SIZE, 'x');
    buf[10] = '$';
    buf[20] = '$';
    // Reading on would find a third '$' at index 256 and report 4 fields with the checksum 123.
    buf += "$123";
    upd::VersionHead st;
    upd::SplitVersionHead(buf.data(), &st);
    EXPECT_EQ(st.iFields, 3);
    EXPECT_STREQ(st.szCrcSum, "");
}

}  // namespace
