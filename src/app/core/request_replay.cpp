/*
 * Keeps the JSON answer of a request under user, kind and request id, so the same id may serve
 * different users or kinds without clashing. Both calls take the caller's transaction, so a
 * rollback discards the stored answer along with the work.
 */
#include "app/core/request_replay.h"

#include "app/core/errors.h"
#include "util/text.h"

namespace mercavo {

void requireValidRequestId(const std::string& requestId) {
    if (codePoints(requestId) > kMaxRequestIdChars) throw bizErr("request_id invalido (maximo 64 caracteres)");
}

std::optional<http::Json> findReplay(db::Tx& tx, int64_t userId, std::string_view kind, const std::string& requestId) {
    if (requestId.empty()) return std::nullopt;
    // The age test is needed because old rows stay until the next `saveReplay` with an id deletes
    // them.
    auto answer = tx.queryText(
        "SELECT answer FROM request_replays WHERE user_id = ? AND kind = ? AND request_id = ?"
        " AND created_at >= datetime('now', '-1 day')",
        userId, kind, requestId);
    if (!answer) return std::nullopt;
    return http::Json::parse(*answer);
}

void saveReplay(db::Tx& tx, int64_t userId, std::string_view kind, const std::string& requestId, const http::Json& answer) {
    if (requestId.empty()) return;
    // Clears expired answers of all users, not just this one.
    tx.execute("DELETE FROM request_replays WHERE created_at < datetime('now', '-1 day')");
    // An expired answer under the same id gives way to the new one.
    tx.execute(
        "INSERT INTO request_replays (user_id, kind, request_id, answer) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (user_id, kind, request_id) DO UPDATE SET answer = excluded.answer, created_at = CURRENT_TIMESTAMP",
        userId, kind, requestId, answer.dump());
}

}  // namespace mercavo
