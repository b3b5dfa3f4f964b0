/*
 * Builds the program's configuration from the command line and two env files in the data folder,
 * app.env and brand.env. Load wraps loadConfig, which parses the options, settles the data folder,
 * and then completes each file before copying its values into Config. A file is rewritten only
 * when a key was missing or had to change. The time zone step also changes process-wide state, and
 * it needs the name that the app.env step has just read.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "build_info.h"
#include "config/command_line.h"
#include "config/lan.h"
#include "config/time_zone.h"
#include "log.h"
#include "platform/system.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"

namespace mercavo {
namespace fs = std::filesystem;

std::string Brand::version() const {
    return fmt::format("{}.{}.{}.{}", VersionMajor, VersionMinor, VersionPatch, VersionBuild);
}

std::string Config::Addr() const { return fmt::format("{}:{}", Host, Port); }
std::string Config::TLSAddr() const { return fmt::format("{}:{}", Host, TLSPort); }
std::string Config::DBPath() const { return (fs::path(DataDir) / "pos.db").string(); }
std::string Config::AppEnvPath() const { return (fs::path(DataDir) / "app.env").string(); }
std::string Config::InstanceLockPath() const { return (fs::path(DataDir) / "mercavo.lock").string(); }
std::string Config::LocalURL() const { return fmt::format("http://127.0.0.1:{}", Port); }
std::string Config::LocalStartupURL() const { return LocalURL() + "/startup"; }

std::vector<std::string> Config::MobileHTTPSURLs() const {
    // Without a positive TLS port the one after the HTTP port is used: 49321 gives 49322.
    int port = TLSPort > 0 ? TLSPort : Port + 1;
    std::vector<std::string> urls;
    for (const auto& ip : LocalIPv4Addresses()) urls.push_back(fmt::format("https://{}:{}", ip, port));
    return urls;
}

std::string Config::MobileURL() const {
    auto urls = MobileHTTPSURLs();
    // With no LAN address the result is the loopback URL, which opens only on this PC.
    return urls.empty() ? LocalURL() : urls.front();
}

// ---- env files ----

EnvMap readEnv(const std::string& path) {
    EnvMap values;
    std::string content;
    // A file that cannot be read counts as empty, so the callers then fill in all their keys.
    if (!readFile(path, content)) return values;
    size_t start = 0;
    // The bound is inclusive so that the loop also ends cleanly on empty text; setting start to
    // end + 1 after the last line passes the size and stops it.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string_view line = trimSpace(std::string_view(content).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' separates, so a value may contain more of them. A line without one is
        // skipped.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trimSpace(line.substr(0, eq));
        std::string_view value = trimSpace(line.substr(eq + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // When a key appears twice, the later line wins.
        values[std::string(key)] = std::string(value);
    }
    return values;
}

static std::string valueOf(const EnvMap& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

void writeEnv(const std::string& path, const EnvMap& values) {
    std::string out = "# Configuracion local generada automaticamente. No compartir.\n";
    // Only these keys are written, in this order; one absent from the map comes out with an empty
    // value. Other keys and hand-written comments in the old file do not survive a rewrite, so a
    // new setting must be added to this list too.
    for (const char* key : {"POS_INSTALLATION_ID", "POS_DEVICE_FINGERPRINT", "POS_DB_KEY", "POS_DB_KEY_SOURCE",
                            "POS_TIMEZONE"})
        out += fmt::format("{}={}\n", key, valueOf(values, key));
    // Holds the installation's secrets: owner-only, also when the file already existed.
    writeFile(path, out, 0600, true);
}

void writeBrandEnv(const std::string& path, const EnvMap& values) {
    std::string out =
        "# Identidad del software. Edite nombre y desarrollador al distribuir.\n"
        "# La version (POS_VERSION_*) se sincroniza automaticamente con el ejecutable instalado.\n"
        "# Version por secciones: MAJOR.MINOR.PATCH.BUILD\n"
        "#   MAJOR  - cambios estructurales o incompatibles\n"
        "#   MINOR  - funcionalidad nueva compatible\n"
        "#   PATCH  - correcciones y ajustes menores\n"
        "#   BUILD  - compilaciones internas o revision de entrega\n"
        "\n";
    // As in writeEnv, a key outside this list, apart from POS_PRUEBAS below, is dropped by a
    // rewrite.
    for (const char* key : {"POS_APP_NAME", "POS_DEVELOPER", "POS_COPYRIGHT_YEAR", "POS_VERSION_MAJOR",
                            "POS_VERSION_MINOR", "POS_VERSION_PATCH", "POS_VERSION_BUILD"})
        out += fmt::format("{}={}\n", key, valueOf(values, key));
    out += fmt::format(
        "\n"
        "# Modo pruebas: 1 = prerellena admin / {} en la pantalla de login\n"
        "# y muestra un aviso visible. Solo para entornos de prueba; deje 0 en produccion.\n"
        "POS_PRUEBAS={}\n",
        build::kInitialAdminPassword, valueOf(values, "POS_PRUEBAS"));
    writeFile(path, out, 0644);
}

// ---- app.env ----

static std::string envOrEmpty(const char* name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Hashes the machine's names and processor texts into 64 hex digits. An unset variable leaves an
// empty part between its separators. ensureEnv stores the result only when the file has none, so a
// later change of host or user name does not alter a stored fingerprint.
static std::string deviceFingerprint() {
    // The parts keep the layout that installations already store.
    std::string text = fmt::format("windows|amd64|{}|{}|{}|{}|{}", platform::hostName(), envOrEmpty("COMPUTERNAME"),
                                   envOrEmpty("USERNAME"), envOrEmpty("PROCESSOR_IDENTIFIER"),
                                   envOrEmpty("PROCESSOR_ARCHITECTURE"));
    return hexLower(sha256(text));
}

void ensureEnv(Config& cfg) {
    EnvMap values = readEnv(cfg.EnvPath);
    bool changed = false;
    std::string fingerprint = deviceFingerprint();
    // Tests for the key's presence, not its content: a key stored with an empty value is kept as
    // it is.
    auto fill = [&](const char* key, auto make) {
        if (values.count(key)) return;
        values[key] = make();
        changed = true;
    };
    // The installation id must be filled before the database key, whose hash includes it.
    fill("POS_INSTALLATION_ID", [] { return hexLower(randomBytes(16)); });
    fill("POS_DEVICE_FINGERPRINT", [&] { return fingerprint; });
    // The salt is random and is not stored, so the key cannot be derived again from the other
    // fields. If its line is lost from app.env, the next start makes a different key.
    fill("POS_DB_KEY", [&] {
        std::string salt = base64RawStd(randomBytes(32));
        return base64RawStd(sha256(values["POS_INSTALLATION_ID"] + "|" + fingerprint + "|" + salt));
    });
    fill("POS_DB_KEY_SOURCE", [] { return std::string("device-fingerprint+installation-random"); });
    fill("POS_TIMEZONE", [] { return std::string(kDefaultTimeZone); });
    // A zone that does not load is replaced in the file as well. An empty name passes, since
    // loadZone takes it as UTC; applyTimeZone later turns it into the default zone.
    if (!loadZone(values["POS_TIMEZONE"])) {
        values["POS_TIMEZONE"] = kDefaultTimeZone;
        changed = true;
    }
    if (changed) writeEnv(cfg.EnvPath, values);
    // The fields come from the map, so a stored fingerprint takes precedence over the one just
    // computed.
    cfg.InstallationID = values["POS_INSTALLATION_ID"];
    cfg.DeviceFingerprint = values["POS_DEVICE_FINGERPRINT"];
    cfg.DBKey = values["POS_DB_KEY"];
    cfg.TimeZone = values["POS_TIMEZONE"];
}

// Resolves the name first and throws before anything is changed. On success the configuration, the
// local zone used by formatLocal and the TZ variable all agree on the same zone.
void applyTimeZone(Config& cfg) {
    std::string name(trimSpace(cfg.TimeZone));
    if (name.empty()) name = kDefaultTimeZone;
    std::string error;
    auto zone = loadZone(name, &error);
    if (!zone) throw ConfigError(fmt::format("zona horaria invalida {}: {}", quotedText(name), error));
    cfg.TimeZone = name;
    cfg.Location = *zone;
    setLocalZone(*zone);
    platform::setEnvironmentVariable("TZ", name);
}

// ---- brand.env ----

static bool flagValue(std::string_view raw) {
    // Case and outer spaces do not matter, so " ON " counts as true. Text outside the list below,
    // including the empty value, is false.
    std::string v = toLowerAscii(trimSpace(raw));
    // "Sí" lower-cased: the accented capital I is two bytes in UTF-8.
    if (auto pos = v.find("\xc3\x8d"); pos != std::string::npos) v.replace(pos, 2, "\xc3\xad");
    return v == "1" || v == "on" || v == "si" || v == "s\xc3\xad" || v == "yes" || v == "true";
}

Brand EnsureBrandEnv(const std::string& dataDir) {
    std::string path = (fs::path(dataDir) / "brand.env").string();
    EnvMap values = readEnv(path);
    bool changed = false;
    // The order matters: the loop over the version keys below addresses entries 4 to 7 by index,
    // so a new default belongs after them or needs that loop adjusted.
    const std::pair<const char*, std::string> defaults[] = {
        {"POS_APP_NAME", "Mercavo"},
        {"POS_DEVELOPER", "Corvanta"},
        {"POS_COPYRIGHT_YEAR", "2026"},
        {"POS_PRUEBAS", "0"},
        {"POS_VERSION_MAJOR", std::to_string(build::kVersionMajor)},
        {"POS_VERSION_MINOR", std::to_string(build::kVersionMinor)},
        {"POS_VERSION_PATCH", std::to_string(build::kVersionPatch)},
        {"POS_VERSION_BUILD", std::to_string(build::kVersionBuild)},
    };
    for (const auto& [key, value] : defaults) {
        if (!values.count(key)) {
            values[key] = value;
            changed = true;
        }
    }
    std::string_view name = trimSpace(values["POS_APP_NAME"]);
    // These stored names are replaced by the current one; a different name set by the distributor
    // stays.
    if (name == "Quindra" || name == "Solvani" || name == "Vendalix") {
        values["POS_APP_NAME"] = "Mercavo";
        changed = true;
    }
    for (int i = 4; i < 8; ++i) {  // the version keys always follow the build
        auto& [key, value] = defaults[i];
        // A stored build of 3 under a program built as 4 becomes 4, so hand edits to the version
        // do not last.
        if (values[key] != value) {
            values[key] = value;
            changed = true;
        }
    }
    if (changed) writeBrandEnv(path, values);

    // Covers a key that is present but blank: the fallback is used in memory while the file keeps
    // its blank value.
    auto orDefault = [&](const char* key, const char* fallback) {
        std::string v(trimSpace(values[key]));
        return v.empty() ? std::string(fallback) : v;
    };
    Brand brand;
    brand.AppName = orDefault("POS_APP_NAME", "Mercavo");
    brand.Developer = orDefault("POS_DEVELOPER", "Corvanta");
    brand.CopyrightYear = orDefault("POS_COPYRIGHT_YEAR", "2026");
    // Taken straight from the build constants, so no text from the file has to be parsed as a
    // number.
    brand.VersionMajor = build::kVersionMajor;
    brand.VersionMinor = build::kVersionMinor;
    brand.VersionPatch = build::kVersionPatch;
    brand.VersionBuild = build::kVersionBuild;
    brand.TestMode = flagValue(values["POS_PRUEBAS"]);
    return brand;
}

// ---- Load ----

static std::string dataFolder(const std::string& option) {
    std::string dir(trimSpace(option));
    if (dir.empty()) {
        std::string exeDir = platform::executableDir();
        // When the executable's folder is unknown, the relative "data" is resolved against the
        // current directory below.
        dir = exeDir.empty() ? "data" : (fs::path(exeDir) / "data").string();
    }
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    // The normalization works on the text alone, so "a/../b" becomes "b" under the base folder
    // without either having to exist. If no absolute path can be made, the folder is used as
    // given.
    return ec ? dir : abs.lexically_normal().string();
}

static int portValue(long long v, const char* name) {
    // Guards the narrowing to int: 3000000000 ends as a bad option instead of wrapping to another
    // number.
    if (v < INT32_MIN || v > INT32_MAX)
        throw CommandLineExit{2, fmt::format("invalid value \"{}\" for flag -{}: value out of range", v, name)};
    return static_cast<int>(v);
}

Config loadConfig(const std::vector<std::string>& args) {
    CommandLine cl = parseCommandLine(args);
    Config cfg;
    cfg.Host = cl.host;
    cfg.Port = portValue(cl.port, "port");
    cfg.TLSPort = portValue(cl.tlsPort, "tls-port");
    cfg.Desktop = cl.desktop;
    cfg.RestoreFrom = cl.restore;
    cfg.DataDir = dataFolder(cl.data);
    try {
        mkdirAll(cfg.DataDir, 0700);
        // ensureEnv reads and writes through EnvPath, so it must be set first.
        cfg.EnvPath = cfg.AppEnvPath();
        ensureEnv(cfg);
        applyTimeZone(cfg);
        cfg.brand = EnsureBrandEnv(cfg.DataDir);
    } catch (const ConfigError&) {
        // ConfigError is itself a std::exception, so this handler must stand before the general
        // one to pass it on unchanged.
        throw;
    } catch (const std::exception& e) {
        throw ConfigError(e.what());
    }
    return cfg;
}

Config Load(int argc, char** argv) {
    std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : "mercavo";
    try {
        // With argc at 0 there is no program name to skip, and both ends of the range coincide.
        return loadConfig(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const CommandLineExit& e) {
        if (!e.message.empty()) std::cerr << e.message << "\n";
        std::cerr << usageText(program);
        // Help arrives here too, with status 0 and no message, so only the usage text is printed.
        std::exit(e.exitStatus);
    } catch (const ConfigError& e) {
        logLine(e.what());
        std::exit(1);
    }
}

}  // namespace mercavo
