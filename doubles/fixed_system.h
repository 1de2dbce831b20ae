// System information fixed by the caller: a computer name (or none) and an executable's path.
#pragma once

#include <optional>
#include <utility>

#include "platform/system_info.h"

namespace zolt::doubles {

class FixedSystem final : public SystemInfo {
  public:
    explicit FixedSystem(std::optional<WideText> computerName = u"PC1",
                         WideText executablePath = u"/opt/zolt/zolt-update")
        : name_(std::move(computerName)), exe_(std::move(executablePath)) {}
    WideText ExecutablePath() override { return exe_; }
    std::optional<WideText> ComputerName() override { return name_; }

  private:
    std::optional<WideText> name_;
    WideText exe_;
};

}  // namespace zolt::doubles
