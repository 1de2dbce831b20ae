/*
 * Rebuilds one server exchange from classified log lines: one Add call per line, then Close. A
 * transaction stays open from BeginTransaction to EndTransaction. Lines that can only open one,
 * such as socket start and name lookup failures, start a fresh transaction, and so does a failure
 * line after the current one has ended. Receive lines join the transaction under way, or open one
 * if none is open. EndTransaction adds the transaction's byte count to the exchange, remembers it
 * as the last one for Close and RefusalText, and keeps at most 32 of them. Close picks the problem
 * in a fixed order: a refusal line, then no transaction at all, then a broken-off last reply, then
 * the last transaction's own ending.
 */
#include "logread/exchange_builder.h"

#include "logread/explain_text.h"
#include "protocol/log_texts.h"
#include "protocol/record_wire.h"

namespace zolt::logread {

namespace {

// Cap on the entries kept in ex.transactions. transactionCount and collected still count every
// transaction past it.
constexpr std::size_t MaxTransactions = 32;

}  // namespace

// Any transaction under way is closed first, so a new HostIp or opening failure line never merges
// into the previous one. The state is replaced wholesale, so ended and failedBeforeBytes start
// false.
void ExchangeBuilder::BeginTransaction(const LogLine& line, ExchangeReport& ex) {
    EndTransaction(ex);
    transaction_ = TransactionState();
    transaction_.report.line = line.number;
    inTransaction_ = true;
}

// Returns without effect when no transaction is open, so Resume, refusal and Close can call it
// unconditionally. lastTransaction_ is updated even past the cap, so Close judges the true last
// transaction.
void ExchangeBuilder::EndTransaction(ExchangeReport& ex) {
    if (!inTransaction_) {
        return;
    }
    inTransaction_ = false;
    ++ex.transactionCount;
    ex.collected += transaction_.report.bytes;
    if (transaction_.report.end.empty()) {
        transaction_.report.end = "stops here";
    }
    lastFailedBeforeBytes_ = transaction_.failedBeforeBytes;
    lastTransaction_ = transaction_.report;
    if (ex.transactions.size() < MaxTransactions) {
        ex.transactions.push_back(transaction_.report);
    }
}

// A failure joins the open transaction only when its line is not an opener and that transaction
// has not ended. For example, a SendFailed after a RecvFailed has ended the transaction starts a
// second transaction.
void ExchangeBuilder::Fail(const LogLine& line, ExchangeReport& ex, bool opens, int32_t result,
                           std::string end, int64_t code) {
    if (opens || !inTransaction_ || transaction_.ended) {
        BeginTransaction(line, ex);
    }
    transaction_.report.result = result;
    transaction_.report.end = std::move(end);
    // The 64-bit code from the line is narrowed to the report's 32-bit field.
    transaction_.report.socketError = static_cast<int32_t>(code);
    transaction_.ended = true;
}

// Returns false, changing nothing, for kinds this switch does not handle.
bool ExchangeBuilder::Add(const LogLine& line, const Event& e, ExchangeReport& ex) {
    const auto fail = [&](int32_t result, std::string end, int64_t code) {
        // Lines that can only open a transaction.
        const bool opens = e.kind == Kind::StartupFailed || e.kind == Kind::SocketFailed ||
                           e.kind == Kind::HostNotFound || e.kind == Kind::NoData ||
                           e.kind == Kind::LookupFailed;
        Fail(line, ex, opens, result, std::move(end), code);
    };
    const auto goesOn = [&] {  // a line of the transaction under way
        if (!inTransaction_) {
            BeginTransaction(line, ex);
        }
    };
    // transaction_ is a member that BeginTransaction reassigns in place, so t still refers to the
    // fresh report after goesOn opens one.
    TransactionReport& t = transaction_.report;
    switch (e.kind) {
        case Kind::StartupFailed:
            fail(TRANSPORT_FAILURE,
                 "the sockets library did not start (error " + std::to_string(e.a) + ")", e.a);
            break;
        case Kind::SocketFailed:
            fail(TRANSPORT_FAILURE, "no socket (" + SocketText(e.a) + ")", e.a);
            break;
        case Kind::HostNotFound:
            fail(HOST_NOT_FOUND_RESULT,
                 "update server not found: its name does not resolve (" +
                     SocketText(HostNotFoundCode) + ")",
                 HostNotFoundCode);
            break;
        case Kind::NoData:
            fail(TRANSPORT_FAILURE,
                 "update server's name has no address record (" + SocketText(NoDataCode) + ")",
                 NoDataCode);
            break;
        case Kind::LookupFailed:
            fail(TRANSPORT_FAILURE,
                 "update server's name could not be resolved (" + SocketText(e.a) + ")", e.a);
            break;
        // A resolved address always starts a new transaction, closing the previous one even if it
        // had no ending line.
        case Kind::HostIp:
            BeginTransaction(line, ex);
            transaction_.report.address = e.text;
            break;
        case Kind::ConnectFailed: {
            // 10061 and 10060 get their own wording and any other code the generic one; in every
            // case the code follows in words from SocketText.
            const std::string what = e.a == 10061 ? "update server refused the connection"
                                     : e.a == 10060
                                         ? "update server did not accept the connection in time"
                                         : "could not connect to the update server";
            fail(TRANSPORT_FAILURE, what + " (" + SocketText(e.a) + ")", e.a);
            break;
        }
        case Kind::SendFailed:
            fail(TRANSPORT_FAILURE,
                 "the request could not be sent to the update server (" + SocketText(e.a) + ")",
                 e.a);
            break;
        case Kind::ShutdownFailed:
            fail(TRANSPORT_FAILURE,
                 "the request could not be finished to the update server (" + SocketText(e.a) + ")",
                 e.a);
            break;
        case Kind::RecvStart:
            goesOn();
            break;
        case Kind::BytesReceived:
            goesOn();
            ++t.chunks;
            break;
        case Kind::TotalLength:
            goesOn();
            // Overwrites rather than adds: the last TotalLength line sets the transaction's byte
            // count, which EndTransaction later adds to ex.collected.
            t.bytes = e.a;
            break;
        case Kind::ConnectionClosed:
            goesOn();
            t.end = "closed by the server";
            transaction_.ended = true;
            break;
        case Kind::RecvFailed:
            goesOn();
            t.socketError = static_cast<int32_t>(e.a);
            // With bytes already counted the result is REPLY_INCOMPLETE. With none it stays 0, so
            // unless a refusal line follows, Close may judge the exchange ok. Zero bytes also sets
            // failedBeforeBytes, which RefusalText uses for a too-short reply of length 0.
            t.result = t.bytes > 0 ? REPLY_INCOMPLETE : 0;
            transaction_.failedBeforeBytes = t.bytes == 0;
            t.end = std::string(t.bytes > 0 ? "broke off" : "no answer") + " (" +
                    ReceiveFailure(e.a) + ")";
            transaction_.ended = true;
            break;
        case Kind::TransactionTooLarge:
            fail(TRANSPORT_FAILURE,
                 "the update server sent more than " + WithCommas(ReplyAreaSize) + " bytes", 0);
            break;
        case Kind::Resume:
            // A repeat closes the current transaction and is counted; the repeat's next receive
            // line opens a fresh transaction through goesOn.
            EndTransaction(ex);
            ++ex.resumes;
            break;
        case Kind::FormatError:
            EndTransaction(ex);
            // The refusal is the tag followed by its numbers: a=12, b=40 appends "12,40", and a=7
            // with no second number appends just "7". The whole event is kept for RefusalText.
            ex.refusal = e.text + std::to_string(e.a) + (e.hasB ? "," + std::to_string(e.b) : "");
            refusal_ = e;
            break;
        case Kind::ExchangeTooLarge:
            EndTransaction(ex);
            ex.refusal = "larger than " + WithCommas(ReplyAreaSize) + " bytes";
            refusal_ = e;
            break;
        case Kind::NoMemory:
            EndTransaction(ex);
            ex.refusal = "no memory";
            refusal_ = e;
            break;
        default:
            return false;
    }
    return true;
}

// Words for the stored refusal line. The two refusals without a tag are checked first, then each
// known tag with its numbers; any other tag is reported as a failure to build the request.
std::string ExchangeBuilder::RefusalText() const {
    const Event& e = refusal_;
    if (e.kind == Kind::ExchangeTooLarge) {
        return "the update server's reply over its repeats is larger than " +
               WithCommas(ReplyAreaSize) + " bytes";
    }
    if (e.kind == Kind::NoMemory) {
        return "there was no memory for the update server's reply";
    }
    const std::string& tag = e.text;
    if (tag == log_text::ReplyTooShort.Narrow()) {
        // A reply length of 0 reads as "did not answer" only when the last transaction's receive
        // failed before any byte; that receive's socket error is then named.
        if (e.a == 0 && lastFailedBeforeBytes_) {
            return "the update server did not answer (" +
                   ReceiveFailure(lastTransaction_.socketError) + ")";
        }
        if (e.a == 0) {
            return "the update server closed the connection without answering";
        }
        return "the update server's reply is too short (" + std::to_string(e.a) +
               " bytes; at least " + std::to_string(MinReplySize) + " are needed)";
    }
    if (tag == log_text::ReplyLengthMismatch.Narrow()) {
        return "the update server's reply says it is " + WithCommas(e.a) + " bytes long but " +
               WithCommas(e.b) + " came";
    }
    if (tag == log_text::ReplyTooManyRecords.Narrow()) {
        return "the update server's reply claims " + WithCommas(e.a) + " records (at most " +
               WithCommas(e.b) + " fit)";
    }
    if (tag == log_text::ReplyRecordTooLong.Narrow()) {
        // e.a counts records from zero, so a=0 is reported as record 1.
        return "record " + std::to_string(e.a + 1) + " of the update server's reply is " +
               WithCommas(e.b) + " bytes long (at most " + WithCommas(ReplyRecordCapacity) +
               " fit)";
    }
    if (tag == log_text::ReplyRecordsPastEnd.Narrow()) {
        return "the records of the update server's reply run past its end (to byte " +
               WithCommas(e.a) + " of " + WithCommas(e.b) + ")";
    }
    return "the program could not build its request (" + tag + ")";
}

void ExchangeBuilder::Close(ExchangeReport& ex) {
    // Closes the transaction under way before judging, so the last one counts. lastTransaction_
    // and lastFailedBeforeBytes_ are not cleared here.
    EndTransaction(ex);
    if (!ex.refusal.empty()) {
        ex.problem = RefusalText();
    } else if (ex.transactionCount == 0) {
        ex.problem = "the exchange left no trace of a transaction";
    } else if (lastTransaction_.result == REPLY_INCOMPLETE) {
        // The count covers every transaction, not only broken ones: 3 transactions with the last
        // cut after 1200 bytes give "broke off 3 times (the last after 1,200 bytes, ...)".
        ex.problem = "the update server's reply broke off " + std::to_string(ex.transactionCount) +
                     " times (the last after " + WithCommas(lastTransaction_.bytes) + " bytes, " +
                     ReceiveFailure(lastTransaction_.socketError) + ")";
    } else if (lastTransaction_.result != 0) {
        // Any other nonzero result is reported by its end text. A last result of 0 makes the
        // exchange ok even when earlier transactions failed.
        ex.problem = lastTransaction_.end;
    } else {
        ex.ok = true;
    }
    // Clears the refusal so the next exchange built here starts without one.
    refusal_ = Event();
}

}  // namespace zolt::logread
