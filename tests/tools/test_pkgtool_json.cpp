// pkgtool show --json read back by a standard JSON reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg_show.h"

namespace {

using Json = nlohmann::json;

// Lets ShowJson write into memory and parses the result. Json::parse throws on malformed text,
// which fails the test that called this.
Json ShowAsJson(const pkgtool::PackageInfo& info, std::optional<uint32_t> crc) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    pkgtool::ShowJson(out, "/tmp/Program.bin", info, crc);
    // text and size are certain only after a flush or close, so the stream is closed before they
    // are read. The buffer then belongs to the caller, hence the copy and the free.
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    return Json::parse(printed);
}

TEST(PkgtoolJson, TextsComeBackAsTheyWereOrWithTheirBytesInHex) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;  // what a JSON reader gets for the text
        bool hex;           // whether its bytes travel beside it
    };
    // The bytes ef bf bd are U+FFFD, the replacement character. It stands once for the lone byte
    // ff, and once for both bytes of the cut three-byte sequence. Control bytes are valid UTF-8,
    // so they need no hex.
    const Case cases[] = {
        {"plain",             "uImage.bin",                  "uImage.bin", false                             },
        {"empty",             "",                            "",           false                             },
        {"quotes, backslash", "a\"b\\c",                     "a\"b\\c",    false                             },
        {"control bytes",     std::string("t\tn\nx\x01\x7f", 7),           std::string("t\tn\nx\x01\x7f",      7),
         false},
        {"valid UTF-8",               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",                                            false                    },
        {"a byte not UTF-8",              "bad \xff byte",                                           "bad \xef\xbf\xbd byte",true},
        {"a cut sequence",               "cut \xe2\x82",                                            "cut \xef\xbf\xbd",                                               true                                                                        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pkgtool::PackageInfo info;
        info.count = 1;
        // The fields stand in the order inner, field1, public, crc; the text under test goes in as
        // public.
        info.fields = {"V1", "01", c.name, "0"};
        info.boards = {"NVR", c.name};
        info.entries.push_back(pkgtool::Entry{0, c.name, 10, 4096, 0, ""});
        const Json doc = ShowAsJson(info, std::nullopt);
        EXPECT_EQ(doc["entries"][0]["name"], c.shown);
        EXPECT_EQ(doc["head"]["public"], c.shown);
        EXPECT_EQ(doc["boards"][1], c.shown);
        std::string hex;
        for (const char ch : c.name) {
            char buf[3];
            // Without the cast a negative char would be widened with ones: e2 would print as
            // ffffffe2, and the three-byte buffer would keep "ff".
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(ch));
            hex += buf;
        }
        // Asks with contains, because operator[] on a const Json must not be given a key that is
        // absent.
        EXPECT_EQ(doc["entries"][0].contains("nameHex"), c.hex);
        if (c.hex) {
            EXPECT_EQ(doc["entries"][0]["nameHex"], hex);
            EXPECT_EQ(doc["head"]["publicHex"], hex);
            // One damaged name brings the hex of every board, so both arrays share their indexes;
            // 4e5652 is "NVR".
            EXPECT_EQ(doc["boardsHex"], Json::array({"4e5652", hex}));
        }
    }
}

TEST(PkgtoolJson, MissingFieldsAndUnknownChecksumAreNull) {
    pkgtool::PackageInfo info;
    info.count = 1;
    // Only two of the four head fields are present; the others must come out as null and not as
    // empty texts.
    info.fields = {"V1", "01"};
    info.entries.push_back(
        pkgtool::Entry{0, "a", 10, 100, 0, "starts inside the 4096-byte header"});
    const Json doc = ShowAsJson(info, std::nullopt);
    EXPECT_EQ(doc["head"]["inner"], "V1");
    EXPECT_TRUE(doc["head"]["public"].is_null());
    EXPECT_TRUE(doc["head"]["crcSum"].is_null());
    EXPECT_EQ(doc["boards"], Json::array());
    EXPECT_EQ(doc["entries"][0]["problem"], "starts inside the 4096-byte header");
    EXPECT_TRUE(doc["checksum"]["computed"].is_null());
    EXPECT_TRUE(doc["checksum"]["expected"].is_null());
    EXPECT_EQ(doc["checksum"]["state"], "unreadable");
}

}  // namespace
