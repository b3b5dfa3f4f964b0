#pragma once
#include <cctz/time_zone.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mercavo {

// Product identity shown in pages; read from brand.env except the version, fixed by the build.
struct Brand {
    std::string AppName;
    std::string Developer;
    std::string CopyrightYear;
    int VersionMajor = 0;
    int VersionMinor = 0;
    int VersionPatch = 0;
    int VersionBuild = 0;
    bool TestMode = false;

    std::string version() const;  // "MAJOR.MINOR.PATCH.BUILD"
};

struct Config {
    std::string Host;
    int Port = 0;
    int TLSPort = 0;
    std::string DataDir;
    bool Desktop = true;
    std::string RestoreFrom;  // -restaurar: the copy to put in place of pos.db before starting
    std::string EnvPath;
    std::string InstallationID;
    std::string DeviceFingerprint;
    std::string DBKey;
    std::string TimeZone;
    cctz::time_zone Location;
    Brand brand;

    std::string Addr() const;
    std::string TLSAddr() const;
    std::string DBPath() const;
    std::string AppEnvPath() const;
    // Held by the Mercavo that runs on this data folder; holds that instance's window address.
    std::string InstanceLockPath() const;
    std::string LocalURL() const;
    std::string LocalStartupURL() const;
    // Phone addresses over HTTPS, one per LAN address, computed anew at each call.
    std::vector<std::string> MobileHTTPSURLs() const;
    std::string MobileURL() const;
};

// A configuration failure: start-up stops with its text.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using EnvMap = std::map<std::string, std::string>;

EnvMap readEnv(const std::string& path);
void writeEnv(const std::string& path, const EnvMap& values);
void writeBrandEnv(const std::string& path, const EnvMap& values);

// Creates or completes app.env in the data folder and fills the installation fields of cfg.
void ensureEnv(Config& cfg);
// Loads the zone named in cfg.TimeZone (America/Bogota when empty) and makes it the process's zone.
void applyTimeZone(Config& cfg);
// Creates or completes brand.env in the data folder and reads the brand from it.
Brand EnsureBrandEnv(const std::string& dataDir);

// The whole configuration from the program's arguments (without the program name). Throws
// CommandLineExit for -h and bad options, ConfigError for anything else.
Config loadConfig(const std::vector<std::string>& args);

// loadConfig for the real process: prints the usage or the error and ends the process on failure.
Config Load(int argc, char** argv);

}  // namespace mercavo
