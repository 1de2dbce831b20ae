// Cutting the log into runs and handing each to the run builder; the other steps stand in files
// of their own: log_classify.cpp (the lines), run_builder.cpp (a run's steps), run_verdict.cpp
// (how it ended), text_report.cpp and json_report.cpp (the reports).
#include "logread/log_explain.h"

#include "logread/run_builder.h"

namespace zolt::logread {

const char* ProcedureName(Procedure procedure) {
    switch (procedure) {
        case Procedure::Update:
            return "Update";
        case Procedure::DeviceInfo:
            return "Device Info";
        case Procedure::Unknown:
            break;
    }
    return "Update or Device Info";
}

FileReport ExplainLog(std::FILE* file, const std::function<void(const RunReport&)>& onRun,
                      std::size_t lineLimit) {
    FileReport report;
    LineReader reader(file, lineLimit);
    RunBuilder builder;
    LogLine line;
    std::string sessionRehearsal;  // a window's later runs carry its first run's mark
    while (reader.Next(line)) {
        const Event e = Classify(line);
        const bool newProcess = e.kind == Kind::Start || line.elapsed == Elapsed::First;
        bool split = newProcess;
        if (!split && e.kind == Kind::Reset && e.text == "1A" && builder.Active()) {
            split = builder.ProcedureEnded();
        }
        if (split && builder.Active()) {
            sessionRehearsal = builder.Rehearsal();
            onRun(builder.Finish());
        }
        if (newProcess) {
            sessionRehearsal.clear();
        }
        if (!builder.Active()) {
            builder.Begin(line, ++report.runs);
            builder.SetRehearsal(sessionRehearsal);
        }
        builder.Add(line, e);
    }
    if (builder.Active()) {
        onRun(builder.Finish());
    }
    report.read = reader.Problems();
    report.notALog = report.read.goodLines == 0 && report.read.bytes > 0;
    return report;
}

}  // namespace zolt::logread
