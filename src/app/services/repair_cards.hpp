#pragma once
// One real fill can sit in up to three review queues at once: the history import holds the
// broker's fill as a possible duplicate of a hand-typed fill, reconciliation flags that hand-typed
// fill, and the order import leaves the fill's time unplaced. Here those items merge into one
// review card per fill, so that one decision (use the broker fill, keep the manual entry, keep
// both) settles them all, one card at a time or many at once. Beside the cards: the repair
// screen's summary of every review list, and the cheap counts of open items behind the badges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/repair.hpp"

namespace lw::repair {

// Open flags on hand-typed fills (optionally of one account), by trade day, ticker and id.
std::vector<schemas::ManualPossibleDuplicate> list_manual_possible_duplicates(
    const db::Database& db, std::optional<int64_t> account_id = std::nullopt);

// The identity of a review row: "account|day|ticker|side|shares|price" with shares and price
// rounded half to even at 4 decimals and written in shortest form ("3|2024-03-05|ABC|Buy|100.0|12.3457").
// An absent value is written as empty text.
std::string review_identity_key(int64_t account_id, const std::optional<std::string>& trade_day,
                                const std::optional<std::string>& ticker, const std::optional<std::string>& side,
                                std::optional<double> shares, std::optional<double> price);

// Merges the three lists into cards: one per identity that has a held fill and a manual flag or
// an order row (locked order rows never join). The first row of each kind wins; the cards come by
// trade day and ticker, held-fill order among equals. Reads nothing else.
std::vector<schemas::UnifiedReviewCard> build_unified_review_cards(
    const std::vector<schemas::PossibleDuplicateReview>& possible_duplicates,
    const std::vector<schemas::ManualPossibleDuplicate>& manual_duplicates,
    const std::vector<schemas::UnmatchedFidelityAtp>& atp_rows);

// Settles every item of one card in one transaction, rebuilds included. Throws RequestError for
// an unknown action or id, and "action '{action}' requires a possible-duplicate review item".
// A card whose items are all settled already answers "Already resolved." and changes nothing.
schemas::UnifiedReviewResolution resolve_unified_review_card(const db::Database& db,
                                                             const schemas::UnifiedReviewResolveIn& card);

// Settles each card in its own transaction; a card that fails leaves its message in `errors`
// and the others go on.
schemas::UnifiedReviewBulkResult resolve_unified_review_bulk(const db::Database& db,
                                                             const std::vector<schemas::UnifiedReviewResolveIn>& items);

// Open review items: held broker fills and all the others.
schemas::ReviewAttentionCount review_attention_count(const db::Database& db,
                                                     std::optional<int64_t> account_id = std::nullopt);
schemas::ReviewAttentionByAccount review_attention_counts_by_account(const db::Database& db);

// Every review list of the repair screen (optionally of one account), the cards and the counts.
schemas::DataRepairSummary data_repair_summary(const db::Database& db, std::optional<int64_t> account_id = std::nullopt);

}  // namespace lw::repair
