/*
 * Turns stretches of a sparse image back into flash bytes, extent by extent, so that holes cost no
 * reads. ReadFlash and UsedBytes both ask NextData for the next data within the range and read it
 * with pread; ReadFlash passes inverted bytes to its sink, while UsedBytes counts stored bytes.
 * Positions are offsets in the whole image, not in the node.
 */
#include "flash_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {
namespace {

// Bounds both the memory used and the largest piece a sink is given, 1 MiB.
constexpr size_t kChunk = 1 << 20;

// The next data extent at or after pos and before size: [begin, end), or
// begin == size.  Data past size (in the chip, a later partition's) ends
// the range as a hole does.
std::pair<off_t, off_t> NextData(int fd, off_t pos, off_t size) {
    const off_t begin = lseek(fd, pos, SEEK_DATA);
    if (begin < 0 || begin >= size) return {size, size};  // ENXIO: only a hole remains
    off_t end = lseek(fd, begin, SEEK_HOLE);
    if (end < 0) end = size;
    // With size 8192 and data from 4096 to 12288 the result is {4096, 8192}.
    return {begin, std::min(end, size)};
}

}  // namespace

void ReadFlash(const std::string& image, uint64_t offset, uint64_t size,
               const std::function<void(std::string_view)>& sink) {
    upd::UniqueFd fd(open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + image);
    std::vector<char> buf(kChunk);
    const auto first = static_cast<off_t>(offset);
    const auto total = static_cast<off_t>(offset + size);
    off_t pos = first;
    while (pos < total) {
        const auto [begin, end] = NextData(fd.get(), pos, total);
        // Fills the hole before the extent. When no data remains, begin equals total and this loop
        // covers the rest of the range.
        while (pos < begin) {
            const size_t n = static_cast<size_t>(std::min<off_t>(begin - pos, kChunk));
            std::fill_n(buf.begin(), n, '\xff');
            sink(std::string_view(buf.data(), n));
            pos += static_cast<off_t>(n);
        }
        while (pos < end) {
            const size_t want = static_cast<size_t>(std::min<off_t>(end - pos, kChunk));
            // pread takes its own position, so the lseek calls in NextData do not disturb it.
            const ssize_t n = pread(fd.get(), buf.data(), want, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ThrowSys("cannot read " + image);
            if (n == 0) break;  // an image shorter than its node reads as erased
            for (ssize_t k = 0; k < n; ++k)
                buf[static_cast<size_t>(k)] = static_cast<char>(~buf[static_cast<size_t>(k)]);
            // The view points into buf, which the next piece overwrites; a sink must copy what it
            // wants to keep.
            sink(std::string_view(buf.data(), static_cast<size_t>(n)));
            pos += n;
        }
        if (pos < end) pos = end;
    }
}

uint64_t UsedBytes(const std::string& image, uint64_t offset, uint64_t size) {
    upd::UniqueFd fd(open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) ThrowSys("cannot open " + image);
    std::vector<char> buf(kChunk);
    const auto total = static_cast<off_t>(offset + size);
    uint64_t used = 0;
    off_t pos = static_cast<off_t>(offset);
    while (pos < total) {
        const auto [begin, end] = NextData(fd.get(), pos, total);
        // Starting at begin skips the hole, whose bytes are erased and add nothing.
        for (pos = begin; pos < end;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(end - pos, kChunk));
            const ssize_t n = pread(fd.get(), buf.data(), want, pos);
            if (n <= 0) break;
            // A stored 0 is an erased 0xFF, so the stored bytes 00 00 F0 add 1.
            used += static_cast<uint64_t>(
                std::count_if(buf.begin(), buf.begin() + n, [](char c) { return c != 0; }));
            pos += n;
        }
        pos = std::max(pos, end);
    }
    return used;
}

}  // namespace devsim
