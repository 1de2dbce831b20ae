// The text report: one summary line per run, the run in detail, remarks on the file.
#include <algorithm>

#include "logread/explain_text.h"
#include "logread/log_explain.h"

namespace zolt::logread {

namespace {

// The bytes in hexadecimal, a run of zero bytes at the end counted instead of shown.
std::string HexTrimmed(const std::vector<uint8_t>& data) {
    // Example: ten bytes ending in six zeros print the first four bytes and "(then 6 zero bytes)".
    // With three or fewer trailing zeros, all the bytes are shown.
    std::size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) {
        --end;
    }
    if (data.size() - end < 4) {
        return Hex(data, 64);
    }
    return Hex(std::span<const uint8_t>(data).first(end), 64) + " (then " +
           std::to_string(data.size() - end) + " zero bytes)";
}

const char* OutcomeWord(const RunReport& run) {
    switch (run.outcome) {
        case Outcome::Succeeded:
            return "succeeded";
        case Outcome::Failed:
            return "failed";
        // DeviceNotFound reads as "failed", the same as Failed.
        case Outcome::DeviceNotFound:
            return "failed";
        case Outcome::Unfinished:
            return "unfinished";
    }
    // Reached only for a value outside the enum.
    return "";
}

}  // namespace

std::string SummaryLine(const RunReport& run) {
    // The timestamp's first 16 characters, or all of it if it is shorter.
    std::string when = run.startedAt.substr(0, 16);
    std::string out =
        "#" + std::to_string(run.index) + "  " + when + "  " + ProcedureName(run.procedure) + "  ";
    if (run.outcome == Outcome::DeviceNotFound) {
        return out + "failed: " + run.reason;
    }
    return out + OutcomeWord(run) + ": " + run.reason;
}

std::string DetailText(const RunReport& run) {
    std::string out;
    // Pads "  label" with spaces so the text starts at column 22, with at least one space after a
    // long label. "took" gives 6 characters padded to 22; a 25-character label gives 27 characters
    // plus one space.
    const auto line = [&](const std::string& label, const std::string& text) {
        std::string padded = "  " + label;
        padded.resize(std::max<std::size_t>(padded.size() + 1, 22), ' ');
        out += padded + text + "\n";
    };
    out += "Run " + std::to_string(run.index) + ": " + ProcedureName(run.procedure) + ", " +
           OutcomeWord(run) + "\n";
    line("started", run.startedAt + " (lines " + std::to_string(run.firstLine) + " to " +
                        std::to_string(run.lastLine) + ")" +
                        (run.version.empty() ? "" : ", version " + run.version));
    line("took", Seconds(run.totalSeconds) + " in all");
    // The verdict sets step only for a failed run.
    if (!run.step.empty()) {
        line("failed at", run.step);
    }
    line(run.outcome == Outcome::Succeeded ? "result" : "reason", run.reason);
    // Present only when the run began with a start line and reached a reset.
    if (run.deviceFoundAfter) {
        line("device",
             "opened " + Seconds(*run.deviceFoundAfter) + " after the start" +
                 (run.interfaceSerial.empty() ? " (the log does not say which description it had)"
                                              : ", serial number " + run.interfaceSerial));
    } else if (!run.interfaceSerial.empty()) {
        line("device", "serial number " + run.interfaceSerial);
    }
    // ex numbers the exchanges as they are printed, and loop is the next block loop waiting to be
    // paired with one.
    std::size_t id = 0, ex = 0, loop = 0;
    // In the order the run reached them, by line.
    struct Item {
        uint64_t line;
        int type;
        std::size_t index;
    };
    std::vector<Item> items;
    for (std::size_t k = 0; k < run.resets.size(); ++k) {
        // Type 0 is a reset, 1 an identity and 2 an exchange.
        items.push_back({run.resets[k].line, 0, k});
    }
    for (std::size_t k = 0; k < run.identities.size(); ++k) {
        items.push_back({run.identities[k].line, 1, k});
    }
    for (std::size_t k = 0; k < run.exchanges.size(); ++k) {
        items.push_back({run.exchanges[k].line, 2, k});
    }
    // Sorting by line number puts resets, identifications and exchanges back in the order the run
    // reached them, since each kind is kept in its own list.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.line < b.line; });
    for (const Item& item : items) {
        if (item.type == 0) {
            const ResetReport& r = run.resets[item.index];
            line("reset " + r.code, (r.answered ? "answered" : "not answered: " + r.problem) +
                                        "  (at " + Seconds(r.atSeconds) + ")");
        } else if (item.type == 1) {
            const IdentityReport& i = run.identities[item.index];
            const std::string label =
                std::string(PartText(i.part)) + (i.chipId ? " chip id" : " info");
            std::string text = i.ok ? HexTrimmed(i.data) : "failed: " + i.problem;
            if (i.ok && !i.chipId) {
                const std::string printable = PrintableText(i.data);
                if (!printable.empty()) {
                    text += "  \"" + printable + "\"";
                }
            }
            line(label, text);
            ++id;
        } else {
            const ExchangeReport& e = run.exchanges[item.index];
            line("server exchange " + std::to_string(++ex),
                 std::to_string(e.transactionCount) +
                     (e.transactionCount == 1 ? " transaction" : " transactions") + ", " +
                     std::to_string(e.resumes) + " resumed, " + WithCommas(e.collected) +
                     " bytes: " +
                     (e.ok ? "reply accepted"
                           : (e.refusal.empty() ? "" : e.refusal + ": ") + e.problem));
            for (const TransactionReport& t : e.transactions) {
                line("", (t.address.empty() ? std::string("(no address)") : t.address) + ": " +
                             WithCommas(t.bytes) + " bytes in " + std::to_string(t.chunks) +
                             (t.chunks == 1 ? " piece, " : " pieces, ") + t.end);
            }
            // When an exchange kept fewer transaction details than it counted, the remainder is
            // summed up in one line.
            if (e.transactionCount > static_cast<int>(e.transactions.size())) {
                line("", "(" + std::to_string(e.transactionCount - e.transactions.size()) +
                             " more transactions)");
            }
            // The blocks written after this exchange.
            if (loop < run.blockLoops.size() &&
                run.blockLoops[loop].part == (ex == 1 ? Part::St : Part::J2534)) {
                const BlockLoopReport& b = run.blockLoops[loop++];
                // The line-rate fraction is printed with two decimals.
                const std::string rate = Fixed(b.lineRateFraction, 2);
                line(std::string(PartText(b.part)) + " blocks",
                     std::to_string(b.written) +
                         (b.blockCount ? " of " + std::to_string(*b.blockCount) : "") +
                         " written, " + std::to_string(b.accepted) + " accepted; slowest answer " +
                         Seconds(b.slowestAnswer) + " (block " + std::to_string(b.slowestBlock) +
                         "); " + Seconds(b.seconds) + ", " + rate + " of the line rate (" +
                         WithCommas(static_cast<int64_t>(b.lineBytes)) + " bytes)");
                if (b.failed) {
                    line("", b.problem + (b.rejectedAnswer.empty() ? "" : ": " + b.rejectedAnswer));
                }
            }
        }
    }
    (void)id;
    // Pauses print in line order, the order AddPause keeps them in.
    for (const PauseReport& p : run.pauses) {
        line("pause", Seconds(p.seconds) + " before line " + std::to_string(p.line) + " \"" +
                          p.before + "\"");
    }
    for (const std::string& note : run.notes) {
        line("note", note);
    }
    return out;
}

std::vector<std::string> FileRemarks(const FileReport& file) {
    std::vector<std::string> out;
    const ReadProblems& r = file.read;
    if (r.readError) {
        out.push_back("the file could not be read to its end");
    }
    // A file that is not a log gets at most the read-error remark before this one; its damaged,
    // long and cut lines are not reported.
    if (file.notALog) {
        out.push_back("this is not a log of this program: none of its " +
                      WithCommas(static_cast<int64_t>(r.physicalLines)) +
                      " lines begins with \"[timestamp|elapsed]\"");
        return out;
    }
    if (r.malformedLines > 0) {
        out.push_back(WithCommas(static_cast<int64_t>(r.malformedLines)) +
                      " damaged lines were skipped (the first is line " +
                      std::to_string(r.firstMalformedLine) + ")");
    }
    if (r.truncatedLines > 0) {
        out.push_back(WithCommas(static_cast<int64_t>(r.truncatedLines)) +
                      " over-long lines were read only in part (the longest, line " +
                      std::to_string(r.longestLineNumber) + ", holds " +
                      WithCommas(static_cast<int64_t>(r.longestLine)) + " bytes)");
    }
    if (r.cutAtEnd) {
        // The count of physical lines is the number of the last line, the one without a line
        // break.
        out.push_back("the log ends in the middle of a line (line " +
                      std::to_string(r.physicalLines) + " has no line break)");
    }
    return out;
}

}  // namespace zolt::logread
