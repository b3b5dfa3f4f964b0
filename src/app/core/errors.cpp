/*
 * Tells user-facing errors from internal ones, looking through nested exceptions, and turns
 * duplicate-key failures into BusinessError.
 */
#include "app/core/errors.h"

#include <algorithm>

#include "db/database.h"

namespace mercavo {

bool IsBusinessError(const std::exception& e) {
    if (dynamic_cast<const BusinessError*>(&e)) return true;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return IsBusinessError(inner);
    } catch (...) {
    }
    return false;
}

void mapStorageError(const std::exception& e, const std::string& message) {
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e)) {
        if (dbError->uniqueViolation()) throw BusinessError(message);
        // A bare throw keeps the original exception's type, but terminates the program if no
        // exception is being handled.
        throw;
    }
    std::string text = e.what();
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    if (text.find("UNIQUE CONSTRAINT") != std::string::npos) throw BusinessError(message);
    throw;
}

}  // namespace mercavo
