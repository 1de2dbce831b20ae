// The JSON report: a run as one object, the file as one object.
#include <algorithm>
#include <array>
#include <cstdio>

#include "logread/explain_text.h"
#include "logread/log_explain.h"

namespace zolt::logread {

namespace {

// The bytes a JSON string cannot hold as they are: quotes, backslashes and control characters.
constexpr std::array<bool, 256> Escaped = [] {
    // Marks 0x00 to 0x1F, 0x7F, the quote and the backslash. Bytes 0x80 and up are left unmarked,
    // so UTF-8 sequences pass whole.
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < 0x20; ++b) {
        table[b] = true;
    }
    table[0x7F] = table['"'] = table['\\'] = true;
    return table;
}();

std::string JsonNumber(double value) {
    // Six decimals through Fixed, so the decimal point is never a locale's comma.
    return Fixed(value, 6);
}

}  // namespace

std::string JsonText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Unmarked bytes are copied with one append per run rather than one at a time; after each
    // escape, plain moves past the escaped byte.
    std::size_t plain = 0;  // where the run of bytes that pass as they are began
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!Escaped[b]) {
            continue;  // UTF-8 passes as it is
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", b);
            out += buffer;
        }
    }
    // Copies the tail after the last escaped byte, or the whole text when nothing was escaped.
    out.append(text, plain, std::string::npos);
    out += '"';
    return out;
}

std::string JsonString(const std::string& text) {
    // The log's bytes are ISO 8859-1: each is the code point of its value.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return JsonText(text);
    }
    std::string utf8;
    utf8.reserve(2 * text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then
            // 0x80|0x29 = 0xA9.
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            utf8 += c;
        }
    }
    return JsonText(utf8);
}

std::string RunJson(const RunReport& run) {
    std::string o = "{";
    // Writes "name":value with a comma before every field but the first. o starts as "{", so a
    // size above 1 means a field is already there. value must already be valid JSON: a quoted
    // string, number, literal or list.
    const auto field = [&](const char* name, const std::string& value) {
        if (o.size() > 1) {
            o += ',';
        }
        o += '"';
        o += name;
        o += "\":";
        o += value;
    };
    // Any outcome not named here is written as "unfinished".
    const char* outcome = run.outcome == Outcome::Succeeded        ? "succeeded"
                          : run.outcome == Outcome::Failed         ? "failed"
                          : run.outcome == Outcome::DeviceNotFound ? "device not found"
                                                                   : "unfinished";
    field("run", std::to_string(run.index));
    field("first_line", std::to_string(run.firstLine));
    field("last_line", std::to_string(run.lastLine));
    field("started", JsonString(run.startedAt));
    field("start_line", run.startLine ? "true" : "false");
    field("version", JsonString(run.version));
    field("procedure",
          JsonString(run.procedure == Procedure::Unknown ? "" : ProcedureName(run.procedure)));
    field("outcome", JsonString(outcome));
    field("st_only", run.stOnly ? "true" : "false");
    field("rehearsal", JsonString(run.rehearsal));
    field("step", JsonString(run.step));
    field("reason", JsonString(run.reason));
    field("summary", JsonString(SummaryLine(run)));
    field("device_found_after_s",
          run.deviceFoundAfter ? JsonNumber(*run.deviceFoundAfter) : std::string("null"));
    field("interface_serial", JsonString(run.interfaceSerial));
    field("total_s", JsonNumber(run.totalSeconds));
    // Every list below is built the same way: "[" and then items, each but the first preceded by a
    // comma. The closing "]" is added when the list is passed to field.
    std::string list = "[";
    for (const ResetReport& r : run.resets) {
        list += (list.size() > 1 ? "," : "") + std::string("{\"code\":") + JsonString(r.code) +
                ",\"answered\":" + (r.answered ? "true" : "false") +
                ",\"problem\":" + JsonString(r.problem) + ",\"at_s\":" + JsonNumber(r.atSeconds) +
                ",\"line\":" + std::to_string(r.line) + "}";
    }
    field("resets", list + "]");
    list = "[";
    for (const IdentityReport& i : run.identities) {
        // Hexadecimal data is cut at 64 bytes. A chip identifier gets an empty text, and an
        // information block gets its printable runs.
        list += (list.size() > 1 ? "," : "") + std::string("{\"part\":") +
                JsonString(PartText(i.part)) +
                ",\"what\":" + JsonString(i.chipId ? "chip identifier" : "information block") +
                ",\"ok\":" + (i.ok ? "true" : "false") + ",\"problem\":" + JsonString(i.problem) +
                ",\"data\":" + JsonString(Hex(i.data, 64)) +
                ",\"text\":" + JsonString(i.chipId ? "" : PrintableText(i.data)) + "}";
    }
    field("identities", list + "]");
    list = "[";
    for (const ExchangeReport& e : run.exchanges) {
        std::string t = "[";
        // Only the kept transactions appear in this inner list, while "transactions" gives the
        // full count, so the two differ once the cap on kept transactions is passed.
        for (const TransactionReport& tr : e.transactions) {
            t += (t.size() > 1 ? "," : "") + std::string("{\"address\":") + JsonString(tr.address) +
                 ",\"bytes\":" + std::to_string(tr.bytes) +
                 ",\"pieces\":" + std::to_string(tr.chunks) +
                 ",\"result\":" + std::to_string(tr.result) +
                 ",\"socket_error\":" + std::to_string(tr.socketError) +
                 ",\"end\":" + JsonString(tr.end) + "}";
        }
        list += (list.size() > 1 ? "," : "") + std::string("{\"transactions\":") +
                std::to_string(e.transactionCount) + ",\"resumes\":" + std::to_string(e.resumes) +
                ",\"collected\":" + std::to_string(e.collected) +
                ",\"ok\":" + (e.ok ? "true" : "false") + ",\"refusal\":" + JsonString(e.refusal) +
                ",\"problem\":" + JsonString(e.problem) + ",\"each\":" + t + "]}";
    }
    field("exchanges", list + "]");
    list = "[";
    for (const BlockLoopReport& b : run.blockLoops) {
        // A missing server block count becomes null rather than 0.
        list += (list.size() > 1 ? "," : "") + std::string("{\"part\":") +
                JsonString(PartText(b.part)) + ",\"written\":" + std::to_string(b.written) +
                ",\"accepted\":" + std::to_string(b.accepted) + ",\"sent_by_server\":" +
                (b.blockCount ? std::to_string(*b.blockCount) : std::string("null")) +
                ",\"failed\":" + (b.failed ? "true" : "false") +
                ",\"problem\":" + JsonString(b.problem) +
                ",\"rejected_answer\":" + JsonString(b.rejectedAnswer) +
                ",\"slowest_answer_s\":" + JsonNumber(b.slowestAnswer) +
                ",\"slowest_block\":" + std::to_string(b.slowestBlock) +
                ",\"loop_s\":" + JsonNumber(b.seconds) +
                ",\"line_bytes\":" + std::to_string(b.lineBytes) +
                ",\"line_rate_fraction\":" + JsonNumber(b.lineRateFraction) + "}";
    }
    field("blocks", list + "]");
    list = "[";
    for (const PauseReport& p : run.pauses) {
        list += (list.size() > 1 ? "," : "") + std::string("{\"s\":") + JsonNumber(p.seconds) +
                ",\"line\":" + std::to_string(p.line) + ",\"before\":" + JsonString(p.before) + "}";
    }
    field("pauses", list + "]");
    list = "[";
    for (const std::string& n : run.notes) {
        list += (list.size() > 1 ? "," : "") + JsonString(n);
    }
    field("notes", list + "]");
    return o + "}";
}

std::string FileJson(const FileReport& file) {
    std::string remarks = "[";
    // FileRemarks supplies the remark strings; each is escaped as a JSON string.
    for (const std::string& r : FileRemarks(file)) {
        remarks += (remarks.size() > 1 ? "," : "") + JsonString(r);
    }
    // Line, damaged and cut counts come from the line reader's figures; runs comes from the run
    // counter.
    return "{\"bytes\":" + std::to_string(file.read.bytes) +
           ",\"lines\":" + std::to_string(file.read.physicalLines) +
           ",\"runs\":" + std::to_string(file.runs) +
           ",\"damaged_lines\":" + std::to_string(file.read.malformedLines) +
           ",\"cut_lines\":" + std::to_string(file.read.truncatedLines) +
           ",\"cut_at_end\":" + (file.read.cutAtEnd ? "true" : "false") +
           ",\"not_a_log\":" + (file.notALog ? "true" : "false") + ",\"remarks\":" + remarks + "]}";
}

}  // namespace zolt::logread
