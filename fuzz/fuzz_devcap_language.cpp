// The capability file reader, on any text Mini-XML takes for a document:
// a success names a default below 128 whose bit the mask holds; a failure
// leaves the outputs as they were.
#include <mxml.h>

#include <cstdint>

#include "custom/custom_parts.h"
#include "fuzz_support.h"

using upd::fuzz::Require;

namespace {

void Silent(const char* /*message*/) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    mxmlSetErrorCallback(&Silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // a capability file is a few kilobytes
    auto text = upd::fuzz::Text(data, size);
    mxml_node_t* tree = upd::LoadXmlTreeText(text.get());
    if (tree == nullptr) return 0;
    uint32_t mask[4] = {0xdead, 0xdead, 0xdead, 0xdead};
    uint8_t def = 0xaa;
    const int rc = upd::ReadLanguageTree(tree, mask, &def);
    mxmlDelete(tree);
    Require(rc == 0 || rc == -1);
    if (rc == 0) {
        Require(def < 128);
        Require(((mask[def / 32] >> (def % 32)) & 1u) != 0);
    } else {
        Require(mask[0] == 0xdead && mask[3] == 0xdead && def == 0xaa);
    }
    return 0;
}
