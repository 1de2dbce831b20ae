/*
 * Runs one record exchange with the update server, and holds the steps it is built from.
 * ExchangeRecords first puts the two identity records behind the caller's with AddIdentityRecords.
 * BuildRequestImage then turns all the records into one wire image, which a ServerConnection
 * sends. While a transaction ends REPLY_INCOMPLETE, the exchange repeats it, at most
 * MaxTransactions times, and SetResumeOffset writes the byte count already held into the image
 * each time; the pieces are gathered back to back. UnpackReply then checks every length in the
 * gathered bytes before it writes any of them into the reply list. Each refusal logs the numbers
 * that broke the limit.
 */
#include "server/exchange_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "log/log.h"
#include "platform/memory.h"
#include "protocol/log_texts.h"
#include "protocol/record_wire.h"

namespace zolt {

namespace {

// The name record and the version record, in the two slots right behind the caller's records.
constexpr int32_t IdentityRecords = 2;
// "=SRE00n=" followed by the numbers, separated by commas.
void LogFormatError(WideView tag, int64_t first) {
    WideText line(tag);
    line += WidenAscii(std::to_string(first));
    WriteLog(line);
}

void LogFormatError(WideView tag, int64_t first, int64_t second) {
    WideText line(tag);
    line += WidenAscii(std::to_string(first));
    line += u",";
    line += WidenAscii(std::to_string(second));
    WriteLog(line);
}

// Copies UTF-16 text into a slot as little-endian bytes; the length in bytes.
int32_t StoreWide(WideView text, uint8_t* slot) {
    // Low byte first: u'A' (0x0041) becomes 0x41, 0x00. The slot must hold two bytes per unit; the
    // callers check this before calling.
    int32_t at = 0;
    for (const char16_t unit : text) {
        slot[at++] = static_cast<uint8_t>(unit & 0xFF);
        slot[at++] = static_cast<uint8_t>(unit >> 8);
    }
    // Two bytes per unit, so a 7-unit text returns 14.
    return at;
}

}  // namespace

int32_t AddIdentityRecords(RecordList& request, int32_t count,
                           const std::optional<WideText>& computerName) {
    // Two slots are kept back for the identity records. With 100 slots the caller may use at most
    // 98, and count 98 puts the identity records into slots 98 and 99.
    const int32_t most = request.SlotCount() - IdentityRecords;
    if (count < 0 || count > most) {
        LogFormatError(log_text::RequestTooManyRecords.Wide(), count, most);
        return RECORD_FORMAT_ERROR;
    }
    // Only the caller's records are checked here; BuildRequestImage checks all of them again.
    for (int32_t i = 0; i < count; ++i) {
        if (request.lengths[static_cast<std::size_t>(i)] < 0 ||
            request.lengths[static_cast<std::size_t>(i)] > request.SlotCapacity()) {
            LogFormatError(log_text::RequestRecordTooLong.Wide(), i,
                           request.lengths[static_cast<std::size_t>(i)]);
            return RECORD_FORMAT_ERROR;
        }
    }
    const WideView version = VersionText;
    const int64_t versionBytes = 2 * static_cast<int64_t>(version.size());
    if (versionBytes > request.SlotCapacity()) {
        // The version is reported under index count+1, the slot it would have gone to.
        LogFormatError(log_text::RequestRecordTooLong.Wide(), count + 1, versionBytes);
        return RECORD_FORMAT_ERROR;
    }

    // A name that cannot be read, or is too long for its slot, goes out as an empty record.
    WideView name;
    // Two bytes per UTF-16 unit, so a 250-unit name just fits a 500-byte slot and a 251-unit name
    // does not.
    if (computerName && 2 * static_cast<int64_t>(computerName->size()) <= request.SlotCapacity()) {
        name = *computerName;
    }
    // The list's count field is left alone; the caller passes count + IdentityRecords to
    // BuildRequestImage instead.
    request.lengths[static_cast<std::size_t>(count)] = StoreWide(name, request.Slot(count));
    request.lengths[static_cast<std::size_t>(count) + 1] =
        StoreWide(version, request.Slot(count + 1));
    return 0;
}

int32_t BuildRequestImage(const RecordList& request, int32_t recordCount,
                          std::vector<uint8_t>& image) {
    image.clear();
    if (recordCount < 0 || recordCount > request.SlotCount()) {
        LogFormatError(log_text::RequestTooManyRecords.Wide(), recordCount, request.SlotCount());
        return RECORD_FORMAT_ERROR;
    }
    // The header, then one four-byte length per record, then the records, then a one-byte
    // terminator. For 3 records of 10 bytes that is RequestHeaderSize + 12 + 30 + 1.
    int64_t total = RequestHeaderSize + 4 * static_cast<int64_t>(recordCount) + 1;
    for (int32_t i = 0; i < recordCount; ++i) {
        const int32_t length = request.lengths[static_cast<std::size_t>(i)];
        if (length < 0 || length > request.SlotCapacity()) {
            LogFormatError(log_text::RequestRecordTooLong.Wide(), i, length);
            return RECORD_FORMAT_ERROR;
        }
        total += length;
    }

    image.assign(static_cast<std::size_t>(total), 0);
    std::size_t at = 0;
    const auto put32 = [&](uint32_t value) {
        PutLe32(image.data() + at, value);
        at += 4;
    };
    // Three 32-bit little-endian words: the total length, the resume offset (0 here, rewritten by
    // SetResumeOffset on a repeat) and the record count. The length table follows them.
    put32(static_cast<uint32_t>(total));
    put32(0);
    put32(static_cast<uint32_t>(recordCount));
    for (int32_t i = 0; i < recordCount; ++i) {
        put32(static_cast<uint32_t>(request.lengths[static_cast<std::size_t>(i)]));
    }
    for (int32_t i = 0; i < recordCount; ++i) {
        const auto length = static_cast<std::size_t>(request.lengths[static_cast<std::size_t>(i)]);
        if (length > 0) {
            std::memcpy(image.data() + at, request.Slot(i), length);
        }
        at += length;
    }
    image[at++] = 0;  // terminator

    // Catches a header size that does not match the words actually written above. The image is
    // then left empty.
    if (static_cast<int64_t>(at) != total) {
        LogFormatError(log_text::RequestSizeMismatch.Wide(), total, static_cast<int64_t>(at));
        image.clear();
        return RECORD_FORMAT_ERROR;
    }
    return 0;
}

void SetResumeOffset(std::vector<uint8_t>& image, uint32_t offset) {
    // An image too short to hold the first two header words is left as it is.
    if (image.size() >= 8) {
        PutLe32(image.data() + RequestResumeOffsetAt, offset);
    }
}

int32_t UnpackReply(const uint8_t* collected, int32_t size, RecordList& reply) {
    // Refused before any word is read from the reply.
    if (collected == nullptr || size < MinReplySize) {
        LogFormatError(log_text::ReplyTooShort.Wide(), size);
        return RECORD_FORMAT_ERROR;
    }
    // Reply layout: the total length at byte 0, the record count at byte 4, and the length table
    // from ReplyHeaderSize on.
    const int32_t total = GetLe32Signed(collected);
    // The reply must be exactly as long as it says it is. One cut short, or followed by more
    // bytes, is refused.
    if (total != size) {
        LogFormatError(log_text::ReplyLengthMismatch.Wide(), total, size);
        return RECORD_FORMAT_ERROR;
    }

    // Every limit is checked before anything is written, so a refused reply leaves the list as
    // it was.
    const int32_t count = GetLe32Signed(collected + 4);
    if (count < 0 || count > reply.SlotCount()) {
        LogFormatError(log_text::ReplyTooManyRecords.Wide(), count, reply.SlotCount());
        return RECORD_FORMAT_ERROR;
    }
    // The count is at most SlotCount and each length at most SlotCapacity, so these 64-bit sums
    // cannot wrap.
    const int64_t tableEnd = ReplyHeaderSize + 4 * static_cast<int64_t>(count);
    if (tableEnd > size) {
        LogFormatError(log_text::ReplyRecordsPastEnd.Wide(), tableEnd, size);
        return RECORD_FORMAT_ERROR;
    }
    int64_t end = tableEnd;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t length = GetLe32Signed(collected + ReplyHeaderSize + 4 * j);
        if (length < 0 || length > reply.SlotCapacity()) {
            LogFormatError(log_text::ReplyRecordTooLong.Wide(), j, length);
            return RECORD_FORMAT_ERROR;
        }
        end += length;
    }
    if (end > size) {
        LogFormatError(log_text::ReplyRecordsPastEnd.Wide(), end, size);
        return RECORD_FORMAT_ERROR;
    }

    // Only here is the list written. The lengths are read a second time from the table that was
    // just checked.
    reply.count = count;
    std::size_t at = static_cast<std::size_t>(tableEnd);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t length = GetLe32Signed(collected + ReplyHeaderSize + 4 * i);
        reply.lengths[static_cast<std::size_t>(i)] = length;
        if (length > 0) {
            std::memcpy(reply.Slot(i), collected + at, static_cast<std::size_t>(length));
        }
        at += static_cast<std::size_t>(length);
    }
    return 0;
}

int32_t ExchangeRecords(RecordList& request, int32_t count, RecordList& reply,
                        const ServerEndpoint& endpoint, SystemInfo& system) {
    // Uses the platform's own sockets, with no report and the default area size.
    return ExchangeRecords(request, count, reply, endpoint, system, SystemSockets());
}

int32_t ExchangeRecords(RecordList& request, int32_t count, RecordList& reply,
                        const ServerEndpoint& endpoint, SystemInfo& system, Sockets& sockets,
                        ExchangeReport* report, int32_t areaSize) {
    ExchangeReport seen;
    // Every return goes through here, so a report, when one is asked for, carries the result and
    // the counts seen so far.
    const auto done = [&](int32_t result) {
        seen.result = result;
        if (report != nullptr) {
            *report = seen;
        }
        return result;
    };
    if (const int32_t added = AddIdentityRecords(request, count, system.ComputerName());
        added != 0) {
        return done(added);
    }
    std::vector<uint8_t> image;
    if (const int32_t built = BuildRequestImage(request, count + IdentityRecords, image);
        built != 0) {
        return done(built);
    }

    // One area for the transactions (reused: a transaction stores from its start and only its
    // first `received` bytes are read) and one for the bytes of all transactions back to back.
    // A reply that comes whole in the first transaction is read where it landed; only a repeat
    // needs the second area, and then the first area, which holds the first transaction's bytes
    // at its start already, becomes the collected reply and the repeats get a new one.
    areaSize = std::max(areaSize, 1);
    // A zero or negative area size was raised to 1 byte above. A failed allocation gives an empty
    // pointer instead of throwing, and each use checks for it.
    const auto newArea = [areaSize] {
        std::unique_ptr<uint8_t[]> made(new (std::nothrow)
                                            uint8_t[static_cast<std::size_t>(areaSize)]);
        AdviseHugePages(made.get(), static_cast<std::size_t>(areaSize));
        return made;
    };
    std::unique_ptr<uint8_t[]> area = newArea();
    std::unique_ptr<uint8_t[]> collected;
    if (!area) {
        WriteLog(log_text::NoMemory.Wide());
        return done(TRANSPORT_FAILURE);
    }

    ServerConnection connection(endpoint, sockets, areaSize);
    const auto imageSize = static_cast<int32_t>(image.size());
    int32_t have = 0;
    int32_t result = 0;
    // A whole reply runs this loop once. A repeat happens only while the previous transaction
    // ended REPLY_INCOMPLETE.
    for (int32_t transaction = 0; transaction < MaxTransactions; ++transaction) {
        if (transaction > 0) {
            if (result != REPLY_INCOMPLETE) {
                break;
            }
            if (!collected) {
                // On the first repeat, the first area already holds the first transaction's bytes
                // at its start. It becomes the collected reply without a copy.
                collected = std::move(area);
                area = newArea();
                if (!area) {
                    WriteLog(log_text::NoMemory.Wide());
                    return done(TRANSPORT_FAILURE);
                }
            }
            WriteLogNumber(log_text::Resume.Wide(), transaction);
            // The image carries the number of bytes held so far, e.g. 600,000 after one broken-off
            // transaction of that size.
            SetResumeOffset(image, static_cast<uint32_t>(have));
        }
        connection.received = 0;
        result = connection.Transact(image.data(), imageSize, area.get());
        seen.transactions = transaction + 1;
        seen.transport = connection.failure;
        if (result != 0 && result != REPLY_INCOMPLETE) {
            return done(result);  // what was collected is discarded
        }
        const int32_t got = connection.received;
        // All transactions together must fit one area. With an area of 1,000 bytes, 700 already
        // held and 400 received, 400 > 300 and the exchange fails.
        if (got < 0 || got > areaSize - have) {
            WriteLog(WideText(log_text::ReplyLargerThan.Wide()) + IntToText(areaSize) +
                     WideText(log_text::ExchangeTooLarge.Wide()) + IntToText(have) + u"," +
                     IntToText(got));
            return done(TRANSPORT_FAILURE);
        }
        // On the first transaction nothing has been collected yet, and the bytes stay where they
        // landed in area.
        if (collected && got > 0) {
            std::memcpy(collected.get() + have, area.get(), static_cast<std::size_t>(got));
        }
        have += got;
        seen.received = have;
    }
    // Only REPLY_INCOMPLETE can reach here: still broken off after the last transaction.
    if (result != 0) {
        return done(result);
    }
    // Reads the collected area after a repeat, and the transaction area otherwise.
    return done(UnpackReply(collected ? collected.get() : area.get(), have, reply));
}

}  // namespace zolt
