/*
 * Checks how raw violation records, lines of tab-separated fields that end in a program name
 * written in hex, are turned into JSON lines. Each case hands its raw text to ViolationsAsJson and
 * compares the whole result, so key order and the closing newline count too. It is a conversion
 * from string to string and needs no simulated device.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

namespace {

struct ViolationCase {
    const char* name;
    std::string raw;
    std::string json;
};

class ViolationRecords : public testing::TestWithParam<ViolationCase> {};

TEST_P(ViolationRecords, BecomeJsonLines) {
    EXPECT_EQ(devsim::ViolationsAsJson(GetParam().raw), GetParam().json);
}

// The hex 6e616e64 spells "nand". In the damaged case the first line lacks its name, the second
// has a letter as offset and the third half a byte of hex; the fourth is complete but for its
// newline and still counts. The literal breaks off before "A" because the compiler would otherwise
// read that letter as part of the \xbd escape.
INSTANTIATE_TEST_SUITE_P(
    Lines, ViolationRecords,
    testing::Values(
        ViolationCase{"plain_name", "mtd5\twrite-over-unerased\t2048\t512\t42\t6e616e64\n",
                      R"({"node":"mtd5","kind":"write-over-unerased","offset":2048,)"
                      R"("length":512,"pid":42,"comm":"nand"})"
                      "\n"},
        // A quote and a tab in the name stay whole; bytes that are not
        // UTF-8 come back through comm_hex.
        ViolationCase{"quote_and_tab", "mtd4\tunaligned\t0\t1\t7\t61220962\n",
                      R"({"node":"mtd4","kind":"unaligned","offset":0,"length":1,"pid":7,)"
                      R"("comm":"a\"\tb"})"
                      "\n"},
        ViolationCase{"not_utf8", "mtd4\tunaligned\t0\t1\t7\tff41\n",
                      "{\"node\":\"mtd4\",\"kind\":\"unaligned\",\"offset\":0,\"length\":1,"
                      "\"pid\":7,\"comm\":\"\xef\xbf\xbd"
                      "A\",\"comm_hex\":\"ff41\"}\n"},
        ViolationCase{"empty_name", "mtd1\tpage\t4\t4\t9\t\n",
                      R"({"node":"mtd1","kind":"page","offset":4,"length":4,"pid":9,"comm":""})"
                      "\n"},
        // A line cut by a full disk, or not of the form, is left out.
        ViolationCase{"damaged_lines_left_out",
                      "mtd5\twrite\t1\t2\t3\n"
                      "mtd5\twrite\tx\t2\t3\t41\n"
                      "mtd5\twrite\t1\t2\t3\t4\n"
                      "mtd5\twrite\t1\t2\t3\t41",
                      R"({"node":"mtd5","kind":"write","offset":1,"length":2,"pid":3,"comm":"A"})"
                      "\n"}),
    [](const testing::TestParamInfo<ViolationCase>& c) { return c.param.name; });

}  // namespace
