// A device answer put together from the pieces the log shows after one write, with the channel's
// own frame assembly, and read as the program reads it; when the program would get no payload,
// the reason in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frame_assembler.h"

namespace zolt::logread {

class AnswerAssembly {
  public:
    void Reset();
    // One "Read" line's bytes, `at` seconds into the run. Bytes after a complete frame are
    // counted apart: the program does not read them as part of it.
    void Add(const std::vector<uint8_t>& piece, double at);

    bool Complete() const { return frame_.Complete(); }
    uint32_t Expected() const { return frame_.Expected(); }
    std::span<const uint8_t> Bytes() const { return frame_.Bytes(); }
    int Pieces() const { return pieces_; }
    double LastPiece() const { return lastPiece_; }

    // The payload as ReadFrame hands it over into an area of `capacity` bytes; false, with
    // `problem` in words, when ReadFrame fails.
    bool Payload(std::vector<uint8_t>& payload, std::size_t capacity, std::string& problem) const;

  private:
    std::string IncompleteProblem() const;

    FrameAssembler frame_;
    int pieces_ = 0;
    double lastPiece_ = 0;
};

}  // namespace zolt::logread
