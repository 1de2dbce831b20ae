// An ordered list of byte records: a count and parallel fixed-capacity slots and lengths. Record i
// is the first lengths[i] bytes of Slot(i), with no terminator. All slots lie in one allocation
// made by the constructor; nothing grows afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/record_wire.h"

namespace zolt {

class RecordList {
  public:
    // `slots` slots of `slotCapacity` bytes each, all zero; every length 0, count 0. When the
    // memory cannot be had, a list without slots: Allocated() is false.
    RecordList(int32_t slots, int32_t slotCapacity);

    // The sizes the procedures use: requests of up to 100 records of 500 bytes (98 of them the
    // caller's own), replies of up to 40,000 records of 1,100 bytes.
    static constexpr int32_t RequestSlots = 100, RequestSlotCapacity = 500;
    static constexpr int32_t ReplySlots = 40000, ReplySlotCapacity = ReplyRecordCapacity;

    int32_t count = 0;
    std::vector<int32_t> lengths;  // size == SlotCount()

    // Slot i, or nullptr when i is not a slot of this list.
    uint8_t* Slot(int32_t i);
    const uint8_t* Slot(int32_t i) const;

    bool Allocated() const { return storage_ != nullptr; }
    int32_t SlotCount() const { return slots_; }
    int32_t SlotCapacity() const { return capacity_; }

  private:
    int32_t slots_ = 0;
    int32_t capacity_ = 0;
    struct Release {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Release> storage_;
};

}  // namespace zolt
