#include "platform/memory.h"

namespace zolt {

// Windows gives large pages only to programs holding a privilege this one never asks for.
void AdviseHugePages(void*, std::size_t) {}

}  // namespace zolt
