#pragma once
// A charge that never books twice. A phone on the shop's Wi-Fi can lose the answer of a request
// that moved money and send it again; the client names each attempt with a `request_id` of its
// choosing, and a repeat of the same id by the same user within a day gets the first answer back
// while nothing is written again. The answer is stored in the same write transaction as the rows it
// describes, and looked up first in the next one, so two copies arriving together are answered one
// after the other: the second finds the first's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "http/json.h"

namespace mercavo {

inline constexpr size_t kMaxRequestIdChars = 64;

// Throws a business error when the id is longer than kMaxRequestIdChars characters. An empty id
// asks for no replay.
void requireValidRequestId(const std::string& requestId);

// The stored answer of the user's request of that kind and id, from the last day.
std::optional<http::Json> findReplay(db::Tx& tx, int64_t userId, std::string_view kind, const std::string& requestId);
// Stores the answer (nothing for an empty id), and forgets answers older than a day.
void saveReplay(db::Tx& tx, int64_t userId, std::string_view kind, const std::string& requestId, const http::Json& answer);

}  // namespace mercavo
