/*
 * Decides from a run's ordered steps which procedure ran and how it ended. A Verdict walks the
 * steps with one cursor, i_, and expects reset 1A with the st chip identifier and information
 * block. After that it expects either reset 00 and one server exchange for device information, or
 * the update: an st stage of exchange, blocks and reset 00, then reset 1A, the st identification,
 * reset 2B, the j2534 identification and a j2534 stage. Each check either moves the cursor on or
 * sets the outcome, Unfinished when the expected step is not there and Failed, with step and
 * reason, when a reached step went wrong. JudgeRun makes a fresh Verdict for each call.
 */
#include "logread/run_verdict.h"

#include "logread/explain_text.h"

namespace zolt::logread {

namespace {

class Verdict {
  public:
    Verdict(const std::vector<Step>& steps, RunReport& run) : steps_(steps), run_(run) {}

    void Judge(const DriverNotes& driver) {
        if (steps_.empty()) {
            NoSteps(driver);
            return;
        }
        // A run whose first step is anything other than reset 1A is left unfinished.
        if (!AtReset("1A")) {
            Unfinished("these lines do not begin with reset 1A, as a procedure does");
            return;
        }
        // A failed identification does not end the judgement; stIdentified and idProblem_ carry it
        // into the procedure.
        const bool stIdentified = Identify(Part::St);
        // A reset 00 right after the identification marks the device-information procedure; any
        // other step is judged as an update.
        if (AtReset("00")) {
            DeviceInfo(stIdentified);
        } else {
            Update(stIdentified);
        }
    }

  private:
    // Past the last step this is false, so steps that end early read as a log that stops.
    bool At(StepType type) const { return i_ < steps_.size() && steps_[i_].type == type; }
    bool AtReset(const char* code) const {
        return At(StepType::Reset) && run_.resets[steps_[i_].index].code == code;
    }
    void Unfinished(std::string reason) {
        run_.outcome = Outcome::Unfinished;
        run_.reason = std::move(reason);
    }
    void Failed(std::string step, std::string reason) {
        run_.outcome = Outcome::Failed;
        run_.step = std::move(step);
        run_.reason = std::move(reason);
    }

    // No reset at all: the device was not found, or these lines hold no procedure.
    void NoSteps(const DriverNotes& driver) {
        if (!run_.startLine || run_.lines != 1 + driver.count) {
            Unfinished("no procedure in these lines");
            return;
        }
        run_.outcome = Outcome::DeviceNotFound;
        run_.reason = driver.count == 0
                          ? "device not found: nothing was logged after the start line (no "
                            "interface opened within 10 s, or no procedure was started)"
                          : "device not found: the interface could not be opened (the driver "
                            "said \"" +
                                driver.first + "\")";
    }

    // Reset 1A and the part's chip identifier and information block; false with idProblem_ at
    // the first that failed or is missing.
    bool Identify(Part part) {
        // The cursor is on the reset. The reset and each identity passed are consumed, and the
        // walk stops at the first failure, so an unanswered reset consumes no identities. By
        // position, the first identity is taken as the chip identifier and the second as the
        // information block.
        const ResetReport& r = run_.resets[steps_[i_].index];
        ++i_;
        if (!r.answered) {
            idProblem_ = "reset 1A failed: " + r.problem;
            return false;
        }
        for (const bool chip : {true, false}) {
            if (!At(StepType::Identity)) {
                idProblem_ = std::string("no ") + (chip ? "chip identifier" : "information block") +
                             " was read";
                return false;
            }
            const IdentityReport& id = run_.identities[steps_[i_].index];
            ++i_;
            if (!id.ok) {
                idProblem_ = std::string("the ") + PartText(part) +
                             (chip ? " chip identifier" : " information block") +
                             " failed: " + id.problem;
                return false;
            }
        }
        return true;
    }

    void DeviceInfo(bool stIdentified) {
        run_.procedure = Procedure::DeviceInfo;
        // Skips the reset 00; that reset's own answer is not checked.
        ++i_;
        if (!At(StepType::Exchange)) {
            Unfinished("the log of this run stops before the update server was asked");
            return;
        }
        const ExchangeReport& ex = run_.exchanges[steps_[i_].index];
        if (!ex.ok) {
            Failed("asking the update server", ex.problem);
            return;
        }
        // The exchange alone decides success; a failed identification only lengthens the reason.
        run_.outcome = Outcome::Succeeded;
        run_.reason = "the update server answered (" + WithCommas(ex.collected) + " bytes)";
        if (!stIdentified) {
            run_.reason += "; the request went without the full identification: " + idProblem_;
        }
    }

    // One stage: the exchange, the blocks, reset 00. False when the stage failed (or the log
    // stops), with the outcome set.
    bool Stage(Part part, const BlockLoopReport*& loop) {
        const std::string name = PartText(part);
        // The checks run in order: the exchange was reached, it was accepted, its blocks were not
        // refused, reset 00 followed, and there were blocks at all. The blocks are an optional
        // step, so a stage without them still reaches the reset 00 check.
        if (!At(StepType::Exchange)) {
            Unfinished("the log of this run stops before the update server was asked for the " +
                       name + " firmware");
            return false;
        }
        const ExchangeReport& ex = run_.exchanges[steps_[i_].index];
        ++i_;
        loop = nullptr;
        if (At(StepType::Blocks)) {
            // loop points into run_.blockLoops, so Update can report how many blocks were written.
            loop = &run_.blockLoops[steps_[i_].index];
            ++i_;
        }
        if (!ex.ok) {
            Failed("asking the update server for the " + name + " firmware",
                   ex.problem + ", asked for the " + name + " firmware");
            return false;
        }
        if (loop != nullptr && loop->failed) {
            Failed("writing the " + name + " firmware", loop->problem);
            return false;
        }
        if (!AtReset("00")) {
            Unfinished(loop == nullptr
                           ? "the log of this run stops after the update server answered"
                           : "the log of this run stops after block " +
                                 std::to_string(loop->written) + " of the " + name + " part");
            return false;
        }
        ++i_;
        if (loop == nullptr) {
            Failed("asking the update server for the " + name + " firmware",
                   "the update server sent no firmware block for the " + name + " part");
            return false;
        }
        return true;
    }

    // Stage 2 up to its exchange: the st identification again, reset 2B, the j2534
    // identification. False with the outcome set when it did not get through.
    bool SwitchToJ2534() {
        // In stage 2 a failed st identification is only noted, but reset 2B and both j2534
        // identities must succeed.
        if (!AtReset("1A")) {
            Unfinished("the log of this run stops after the st part");
            return false;
        }
        if (!Identify(Part::St)) {
            run_.notes.push_back("stage 2: " + idProblem_);
        }
        if (!AtReset("2B")) {
            Unfinished("the log of this run stops before reset 2B");
            return false;
        }
        const ResetReport& r2B = run_.resets[steps_[i_].index];
        ++i_;
        if (!r2B.answered) {
            Failed("switching to the j2534 part", "reset 2B failed: " + r2B.problem);
            return false;
        }
        for (const bool chip : {true, false}) {
            const std::string what = chip ? "chip identifier" : "information block";
            if (!At(StepType::Identity)) {
                Unfinished("the log of this run stops before the j2534 " + what + " was read");
                return false;
            }
            const IdentityReport& id = run_.identities[steps_[i_].index];
            ++i_;
            if (!id.ok) {
                Failed("reading the j2534 identification",
                       "the j2534 " + what + " failed: " + id.problem);
                return false;
            }
        }
        return true;
    }

    void Update(bool stIdentified) {
        run_.procedure = Procedure::Update;
        const BlockLoopReport* stLoop = nullptr;
        if (!Stage(Part::St, stLoop)) {
            // An identification that failed first often tells why the blocks failed too.
            if (run_.outcome == Outcome::Failed && !stIdentified && stLoop != nullptr) {
                run_.reason += " (before that, " + idProblem_ + ")";
            }
            return;
        }
        // Without the st identification, an st stage that got through counts as success for the st
        // part alone, and nothing after it is judged.
        if (!stIdentified) {
            run_.outcome = Outcome::Succeeded;
            run_.stOnly = true;
            run_.reason = "the st part only (" + std::to_string(stLoop->written) +
                          " blocks); the j2534 part was not updated because " + idProblem_;
            return;
        }
        const BlockLoopReport* jLoop = nullptr;
        if (!SwitchToJ2534() || !Stage(Part::J2534, jLoop)) {
            return;
        }
        run_.outcome = Outcome::Succeeded;
        run_.reason = "both parts updated (" + std::to_string(stLoop->written) + " st blocks, " +
                      std::to_string(jLoop->written) + " j2534 blocks)";
        // Steps left after the j2534 stage only add a note.
        if (i_ < steps_.size()) {
            run_.notes.push_back("more followed than the procedure does");
        }
    }

    const std::vector<Step>& steps_;
    RunReport& run_;
    std::size_t i_ = 0;
    // Holds the latest identification failure; each Identify call may replace it.
    std::string idProblem_;
};

}  // namespace

void JudgeRun(const std::vector<Step>& steps, const DriverNotes& driver, RunReport& run) {
    Verdict(steps, run).Judge(driver);
}

}  // namespace zolt::logread
