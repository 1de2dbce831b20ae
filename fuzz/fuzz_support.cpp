/*
 * Routes the process log into a sink that drops everything and, when asked, keeps each message
 * through the observer callback, skipping listed prefixes. Reads input fields little-endian, with
 * zeros once the input runs out, and aborts with a message when a property breaks.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zolt::fuzz {

namespace {

// A plain loop: the harness is built without coverage tracing, and the standard library's compare,
// shared with the traced code, is traced.
bool StartsWith(WideView text, WideView prefix) {
    // A prefix longer than the text cannot match, and returning here keeps the loop's index inside
    // the text.
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

QuietLog::QuietLog(bool keepMessages, std::vector<WideText> skipped)
    : keep_(keepMessages), skipped_(std::move(skipped)) {
    ProcessLog().SetSink(&discard_);
    if (keep_) {
        ProcessLog().SetObserver(this);  // without one, the messages are not even built
    }
}

QuietLog::~QuietLog() {
    // Detaches both, so the process log keeps no pointer into this object after it is destroyed.
    ProcessLog().SetObserver(nullptr);
    ProcessLog().SetSink(nullptr);
}

void QuietLog::OnLogMessage(WideView message) {
    // At most 4096 messages are kept per input; later ones are dropped, bounding memory.
    if (!keep_ || messages_.size() >= 4096) {
        return;
    }
    for (const auto& prefix : skipped_) {
        if (StartsWith(message, prefix)) {
            return;
        }
    }
    messages_.emplace_back(message);
}

const WideText* QuietLog::FirstStartingWith(WideView prefix) const {
    for (const auto& m : messages_) {
        if (StartsWith(m, prefix)) {
            return &m;
        }
    }
    return nullptr;
}

uint8_t InputReader::Byte() {
    // Past the end it returns 0 without moving on.
    return at_ < size_ ? data_[at_++] : 0;
}

uint16_t InputReader::Le16() {
    const uint16_t low = Byte();
    // The low byte is read first, so bytes 0x34 0x12 give 0x1234; with one byte left, 0x34 gives
    // 0x0034.
    return static_cast<uint16_t>(low | (Byte() << 8));
}

uint32_t InputReader::Le32() {
    const uint32_t low = Le16();
    return low | (static_cast<uint32_t>(Le16()) << 16);
}

std::vector<uint8_t> InputReader::Bytes(std::size_t count) {
    // The count is cut to what is left, so a request past the end never reads beyond the input.
    const std::size_t n = std::min(count, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

std::vector<uint8_t> InputReader::Rest() {
    return Bytes(size_ - at_);
}

void Broken(const std::string& what) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    // The message is flushed first, because abort does not flush stdio streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace zolt::fuzz
