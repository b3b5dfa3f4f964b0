#pragma once
// SQL of closings and of the figures the close screen shows. Every function works in the
// connection it is given (the read pool or an open transaction) and never opens a transaction.
// Business-date conditions on stored times are ranges on the UTC column (db::UtcRange).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cash/cash.h"
#include "app/closings/closings.h"
#include "db/database.h"
#include "db/time_functions.h"

namespace mercavo::closings_store {

// A shift's supplier payments, oldest first: those that name its opening, and those of its owner
// that name none (written before money rows named their shift) created at or after `since` and,
// when `until` is not empty, at or before it.
std::vector<SupplierPaymentRow> supplierPaymentsOfShift(db::Conn& c, int64_t openingId, int64_t userId,
                                                        const std::string& since, const std::string& until);

// What the close stores besides the report's figures.
struct NewClosing {
    int64_t closedBy = 0;
    CountedAmounts counted;
    int64_t diffCash = 0, diffTransfer = 0, diffCard = 0;
    bool confirmed = false;  // recorded by an administrator: reviewed by the closer at once
    bool hadDiscrepancy = false;
};
int64_t insertClosing(db::Tx& tx, const DailyReport& report, int64_t cashierUserId, const NewClosing& row);
// Ends the shift; 0 when the opening was no longer active.
int closeOpening(db::Tx& tx, int64_t openingId);

// Both dates empty: any date. limit <= 0: no limit. cashierId is ignored with allCashiers.
std::vector<Closing> closingsBetween(db::Conn& c, const std::string& from, const std::string& to, int64_t limit,
                                     int64_t cashierId, bool allCashiers);
// Closings whose business date lies in from..to, of one cashier or of all of them.
int64_t closingCount(db::Conn& c, const std::string& from, const std::string& to, std::optional<int64_t> cashierId);
std::vector<Closing> pendingReviews(db::Conn& c, int64_t limit);

// The closing, only the cashier's own unless allCashiers. Supplier payments and the viewer's
// flag are left to the caller.
std::optional<ClosingDetail> closingDetail(db::Conn& c, int64_t closingId, int64_t cashierId, bool allCashiers);
// The shift behind a closing: its opening's owner and creation time, and the closing time.
struct ClosingShift {
    int64_t userId = 0;
    std::string openedAt;
    std::string closedAt;
    int64_t openingId = 0;
};
std::optional<ClosingShift> closingShift(db::Conn& c, int64_t closingId);

// The stored figures an edit recomputes from, and the review state.
// The expected amounts are those the close stored (the transfer and card ones as counted minus
// difference): an edit moves the expected cash by the change of the opening amount only, so that
// whatever the close counted in (refunds among it) stays as it was.
struct EditableClosing {
    int64_t openingCash = 0;
    CountedAmounts counted;
    int64_t expectedCash = 0, expectedTransfer = 0, expectedCard = 0;
    std::string reviewStatus;
};
std::optional<EditableClosing> editableClosing(db::Tx& tx, int64_t closingId);
void updateClosingAmounts(db::Tx& tx, int64_t closingId, int64_t openingCash, int64_t expectedCash,
                          const CountedAmounts& counted, int64_t diffCash, int64_t diffTransfer, int64_t diffCard);
// Rows changed (0: no such closing).
int confirmReview(db::Tx& tx, int64_t closingId, int64_t reviewerId);
int reopenReview(db::Tx& tx, int64_t closingId);

struct AdjustmentAmounts {
    int64_t openingCash = 0;
    CountedAmounts counted;
};
void logClosingAdjustment(db::Tx& tx, int64_t closingId, int64_t actorId, const std::string& action,
                          const AdjustmentAmounts& before, const AdjustmentAmounts& after);
// closingId > 0: that closing's rows; otherwise the rows logged within the range. cashierId > 0
// filters by the closing's cashier. Newest first, at most 500.
std::vector<ClosingAdjustmentRow> adjustmentHistory(db::Conn& c, const std::optional<db::UtcRange>& logged,
                                                    int64_t closingId, int64_t cashierId);

// Confirmed closings with a difference, business dates from..to, one cashier (0: all); newest
// business date first.
std::vector<CashDiscrepancy> discrepancies(db::Conn& c, int64_t cashierId, const std::string& from, const std::string& to);

}  // namespace mercavo::closings_store
