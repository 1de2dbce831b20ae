#include "server/record_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/memory.h"

namespace zolt {

// The slots come zeroed from calloc, which for large lists hands out fresh pages without writing
// them: a reply list of 44 MB costs nothing until its slots are used, and then, in huge pages, a
// page fault every 2 MB of records. When the memory is not there the list has no slot at all.
RecordList::RecordList(int32_t slots, int32_t slotCapacity) {
    const int32_t wanted = std::max(slots, 0);
    const int32_t capacity = std::max(slotCapacity, 0);
    const std::size_t bytes = static_cast<std::size_t>(wanted) * static_cast<std::size_t>(capacity);
    storage_.reset(static_cast<uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1)));
    if (!storage_) {
        return;
    }
    try {
        lengths.assign(static_cast<std::size_t>(wanted), 0);
    } catch (const std::bad_alloc&) {
        storage_.reset();
        return;
    }
    slots_ = wanted;
    capacity_ = capacity;
    AdviseHugePages(storage_.get(), bytes);
}

void RecordList::Release::operator()(uint8_t* p) const {
    std::free(p);
}

uint8_t* RecordList::Slot(int32_t i) {
    if (i < 0 || i >= slots_) {
        return nullptr;
    }
    return storage_.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity_);
}

const uint8_t* RecordList::Slot(int32_t i) const {
    return const_cast<RecordList*>(this)->Slot(i);
}

}  // namespace zolt
