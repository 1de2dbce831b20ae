/*
 * Builds a reply image by zero-filling the header and length table, then appending the records.
 * The total length is written last, once the final size is known.
 */
#include "protocol/record_wire.h"

namespace zolt {

std::vector<uint8_t> BuildReplyImage(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out(ReplyHeaderSize + 4 * records.size(), 0);
    PutLe32(out.data() + 4, static_cast<uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        PutLe32(out.data() + ReplyHeaderSize + 4 * i, static_cast<uint32_t>(records[i].size()));
    }
    for (const auto& r : records) {
        out.insert(out.end(), r.begin(), r.end());
    }
    PutLe32(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace zolt
