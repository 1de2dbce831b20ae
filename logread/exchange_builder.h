// Puts one server exchange back together from its log lines: the transactions with how far each
// got and how it ended, the repeats, and the check that refused the reply; then says in words
// why the exchange failed.
#pragma once

#include "logread/log_events.h"
#include "logread/log_explain.h"

namespace zolt::logread {

class ExchangeBuilder {
  public:
    // Adds one line of the exchange to `ex`; false when the line has no place in an exchange.
    bool Add(const LogLine& line, const Event& e, ExchangeReport& ex);
    // The exchange's lines are over: `ex` gets its last transaction, `ok` or its problem.
    void Close(ExchangeReport& ex);

  private:
    struct TransactionState {
        TransactionReport report;
        bool ended = false;
        bool failedBeforeBytes = false;  // a receive failed with nothing stored
    };

    void BeginTransaction(const LogLine& line, ExchangeReport& ex);
    void EndTransaction(ExchangeReport& ex);
    // A line that ends a transaction with `result`: the one under way, or a new one when none is
    // or when the line can only open one (`opens`).
    void Fail(const LogLine& line, ExchangeReport& ex, bool opens, int32_t result, std::string end,
              int64_t code);
    std::string RefusalText() const;

    bool inTransaction_ = false;
    TransactionState transaction_;
    TransactionReport lastTransaction_;
    bool lastFailedBeforeBytes_ = false;
    Event refusal_;  // the line that refused the reply
};

}  // namespace zolt::logread
