// Tones that make no sound: one that forgets, one that records what was asked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tone.h"

namespace zolt::doubles {

class SilentTone final : public Tone {
  public:
    void Beep(uint32_t, uint32_t) override {}
};

class RecordingTone final : public Tone {
  public:
    struct Played {
        uint32_t frequencyHz;
        uint32_t durationMs;
    };
    std::vector<Played> played;
    void Beep(uint32_t frequencyHz, uint32_t durationMs) override {
        played.push_back({frequencyHz, durationMs});
    }
};

}  // namespace zolt::doubles
