#pragma once
// The SQL of the key/value table `settings`; functions take the connection they work on.
#include <map>
#include <string>
#include <vector>

#include "db/database.h"

namespace mercavo::settings_store {

// The stored values of the keys; a missing key reads as empty.
std::map<std::string, std::string> load(db::Conn& c, const std::vector<std::string>& keys);
void save(db::Tx& tx, const std::string& key, const std::string& value);

}  // namespace mercavo::settings_store
