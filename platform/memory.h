// Advice to the system about large working areas.
//
// One implementation per system: memory_posix.cpp, memory_win.cpp.
#pragma once

#include <cstddef>

namespace zolt {

// Marks the 2 MB-aligned part of a large area for transparent huge pages (Linux; nothing
// elsewhere), so that its first use costs a page fault every 2 MB rather than every 4 KB. The
// contents are not changed; areas smaller than 4 MB are left as they are.
void AdviseHugePages(void* area, std::size_t bytes);

}  // namespace zolt
