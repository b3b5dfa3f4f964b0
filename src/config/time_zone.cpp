/*
 * Feeds cctz from the embedded zone table and keeps the process's local zone. loadZone installs
 * the source factory before its first lookup, and the local zone starts as the default until
 * setLocalZone replaces it. A mutex guards that shared zone.
 */
#include "config/time_zone.h"

#include <cctz/zone_info_source.h>

#include <cstring>
#include <mutex>

#include "util/embedded.h"

namespace mercavo {
namespace {

// Presents one table entry as a readable stream. It holds a view, not a copy, so the embedded
// bytes must outlive it.
class EmbeddedZoneSource : public cctz::ZoneInfoSource {
public:
    explicit EmbeddedZoneSource(std::string_view data) : data_(data) {}
    std::size_t Read(void* ptr, std::size_t size) override {
        // Clamped to what is left, so a read at the end returns 0.
        size = std::min(size, data_.size() - pos_);
        std::memcpy(ptr, data_.data() + pos_, size);
        pos_ += size;
        return size;
    }
    int Skip(std::size_t offset) override {
        if (offset > data_.size() - pos_) return -1;
        pos_ += offset;
        return 0;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Only the carried database is consulted, never the system folder: the same zones load
// everywhere, whatever the machine has installed.
std::unique_ptr<cctz::ZoneInfoSource> embeddedZoneFactory(
    const std::string& name, const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>&) {
    auto data = findEmbedded(embeddedZoneInfo(), name);
    if (!data) return nullptr;
    return std::make_unique<EmbeddedZoneSource>(*data);
}

std::once_flag factoryOnce;
std::mutex localMu;

// Call with localMu held. The first call runs defaultLocation, which must not take that mutex
// itself.
cctz::time_zone& localHolder() {
    static cctz::time_zone zone = defaultLocation();
    return zone;
}

}  // namespace

std::optional<cctz::time_zone> loadZone(const std::string& name, std::string* error) {
    std::call_once(factoryOnce, [] { cctz_extension::zone_info_source_factory = embeddedZoneFactory; });
    if (name.empty() || name == "UTC") return cctz::utc_time_zone();
    cctz::time_zone tz;
    // Names go through the table lookup only; path-like names simply find nothing.
    if (findEmbedded(embeddedZoneInfo(), name) && cctz::load_time_zone(name, &tz)) return tz;
    if (error) *error = "unknown time zone " + name;
    return std::nullopt;
}

cctz::time_zone defaultLocation() {
    if (auto tz = loadZone(kDefaultTimeZone)) return *tz;
    // -18000 seconds is 5 hours of 3600 seconds west of UTC.
    return cctz::fixed_time_zone(std::chrono::seconds(-18000));
}

void setLocalZone(const cctz::time_zone& zone) {
    std::lock_guard lock(localMu);
    localHolder() = zone;
}

cctz::time_zone localZone() {
    std::lock_guard lock(localMu);
    return localHolder();
}

std::string formatLocal(std::chrono::system_clock::time_point t, const char* layout) {
    // localZone hands back a copy, so the formatting runs outside the lock.
    return cctz::format(layout, std::chrono::time_point_cast<std::chrono::seconds>(t), localZone());
}

}  // namespace mercavo
