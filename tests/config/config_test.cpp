#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "config/command_line.h"
#include "config/config.h"
#include "config/time_zone.h"
#include "common/file_size_limit.h"
#include "support/process.h"
#include "util/files.h"

namespace mercavo {
namespace {

using test::readAll;
using test::TempDir;
using test::writeAll;

TEST(CommandLine, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        std::string host;
        long long port, tlsPort;
        std::string data;
        bool desktop;
    };
    const Case cases[] = {
        {{}, "0.0.0.0", 49321, 0, "", true},
        {{"-port", "8080"}, "0.0.0.0", 8080, 0, "", true},
        {{"--port=8080", "--tls-port", "9443"}, "0.0.0.0", 8080, 9443, "", true},
        {{"-host=::1", "--data", " /x y "}, "::1", 49321, 0, " /x y ", true},
        {{"-desktop=false"}, "0.0.0.0", 49321, 0, "", false},
        {{"--desktop=false", "-desktop"}, "0.0.0.0", 49321, 0, "", true},
        {{"-desktop", "false"}, "0.0.0.0", 49321, 0, "", true},  // a bare word ends the options
        {{"-port=1", "--", "-port=2"}, "0.0.0.0", 1, 0, "", true},
    };
    for (const auto& c : cases) {
        CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.host, c.host);
        EXPECT_EQ(cl.port, c.port);
        EXPECT_EQ(cl.tlsPort, c.tlsPort);
        EXPECT_EQ(cl.data, c.data);
        EXPECT_EQ(cl.desktop, c.desktop) << c.args.front();
    }
}

TEST(CommandLine, RefusedFormsExitWithStatus2AndHelpWith0) {
    const std::vector<std::vector<std::string>> refused = {
        {"-puerto=1"}, {"-port=abc"}, {"-port=1.5"}, {"-port"}, {"-desktop=si"}, {"---port=1"}, {"-=x"},
    };
    for (const auto& args : refused) {
        try {
            parseCommandLine(args);
            ADD_FAILURE() << args[0] << " was accepted";
        } catch (const CommandLineExit& e) {
            EXPECT_EQ(e.exitStatus, 2) << args[0];
            EXPECT_FALSE(e.message.empty());
        }
    }
    for (const char* help : {"-h", "--help"}) {
        try {
            parseCommandLine({help});
            ADD_FAILURE() << help;
        } catch (const CommandLineExit& e) {
            EXPECT_EQ(e.exitStatus, 0);
        }
    }
    std::string usage = usageText("mercavo");
    for (const char* text : {"IP de escucha; 0.0.0.0 permite acceso desde la red local", "Puerto HTTP local (escritorio)",
                             "Puerto HTTPS para celular (por defecto: puerto HTTP + 1)",
                             "Carpeta para base de datos y configuracion (por defecto: carpeta 'data' junto al ejecutable)",
                             "Abrir ventana local de escritorio"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

TEST(EnvFiles, ReadingRules) {
    TempDir dir;
    writeAll(dir.file("a.env"),
             "# comment\r\n"
             "  KEY = value with spaces  \r\n"
             "QUOTED=\"\"quoted\"\n"
             "EQ=a=b=c\n"
             "no equals sign\n"
             "\n"
             "EMPTY=\n"
             "KEY=later wins\n");
    EnvMap env = readEnv(dir.file("a.env"));
    EXPECT_EQ(env.size(), 4u);
    EXPECT_EQ(env["KEY"], "later wins");
    EXPECT_EQ(env["QUOTED"], "quoted");
    EXPECT_EQ(env["EQ"], "a=b=c");
    EXPECT_EQ(env.count("EMPTY"), 1u);
    EXPECT_TRUE(readEnv(dir.file("missing.env")).empty());
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileRewrite, ReplacesTheWholeFileWithItsMode) {
    const mode_t savedMask = ::umask(022);
    struct Case {
        const char* what;
        mode_t existing;  // 0: no file yet
        mode_t mode;
        bool force;
        mode_t expected;
    };
    const Case cases[] = {
        {"new file", 0, 0664, false, 0644},
        {"new file holding secrets", 0, 0660, true, 0660},
        {"replaced file keeps its mode", 0640, 0644, false, 0640},
        {"replaced file holding secrets", 0644, 0600, true, 0600},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("app.env");
        std::vector<std::string> names = {"app.env"};
        if (c.existing) {
            writeAll(path, "viejo\n");
            ::chmod(path.c_str(), c.existing);
            // A second name for the old file: it must keep the old bytes, not be truncated in place.
            ASSERT_EQ(::link(path.c_str(), dir.file("anterior").c_str()), 0);
            names.push_back("anterior");
        }
        writeFile(path, "nuevo\n", c.mode, c.force);
        EXPECT_EQ(readAll(path), "nuevo\n") << c.what;
        EXPECT_EQ(modeOf(path), c.expected) << c.what;
        if (c.existing) {
            EXPECT_EQ(readAll(dir.file("anterior")), "viejo\n") << c.what;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(dir.path()), names) << c.what;  // no temporary file left
    }
    ::umask(savedMask);
}

TEST(FileRewrite, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    std::string path = dir.file("app.env");
    writeAll(path, "POS_DB_KEY=clave\n");
    {
        testcommon::FileSizeLimit diskFull(8);  // the write stops halfway
        try {
            writeFile(path, std::string(64, 'x'), 0600, true);
            ADD_FAILURE() << "the write succeeded";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), "write " + path + ": file too large");
        }
    }
    EXPECT_EQ(readAll(path), "POS_DB_KEY=clave\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"app.env"});

    // A folder where the file goes: the new file cannot take its name.
    std::filesystem::create_directory(dir.file("brand.env"));
    EXPECT_THROW(writeFile(dir.file("brand.env"), "x", 0644), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("brand.env")));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"app.env", "brand.env"}));

    EXPECT_THROW(writeFile(dir.file("falta/app.env"), "x", 0600, true), FileError);
}

Config configIn(const TempDir& dir) {
    Config cfg;
    cfg.DataDir = dir.path();
    cfg.EnvPath = dir.file("app.env");
    return cfg;
}

TEST(AppEnv, FreshFileHasAllKeysAndOwnerOnlyPermission) {
    TempDir dir;
    Config cfg = configIn(dir);
    ensureEnv(cfg);
    std::string content = readAll(cfg.EnvPath);
    EXPECT_EQ(content.rfind("# Configuracion local generada automaticamente. No compartir.\nPOS_INSTALLATION_ID=", 0), 0u);
    EXPECT_EQ(cfg.InstallationID.size(), 32u);
    EXPECT_EQ(cfg.DeviceFingerprint.size(), 64u);
    EXPECT_EQ(cfg.DBKey.size(), 43u);
    EXPECT_EQ(cfg.TimeZone, "America/Bogota");
    EXPECT_NE(content.find("\nPOS_DB_KEY_SOURCE=device-fingerprint+installation-random\nPOS_TIMEZONE=America/Bogota\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(cfg.EnvPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The identity never changes once written.
    Config again = configIn(dir);
    ensureEnv(again);
    EXPECT_EQ(again.InstallationID, cfg.InstallationID);
    EXPECT_EQ(again.DBKey, cfg.DBKey);
    EXPECT_EQ(readAll(cfg.EnvPath), content);
}

TEST(AppEnv, RewriteRules) {
    const std::string complete =
        "POS_INSTALLATION_ID=abc\nPOS_DEVICE_FINGERPRINT=fp\nPOS_DB_KEY=key\nPOS_DB_KEY_SOURCE=src\nEXTRA=1\n";
    struct Case {
        std::string zoneLine;
        bool rewritten;
        std::string zoneInFile;
    };
    const Case cases[] = {
        {"POS_TIMEZONE=Europe/Madrid\n", false, "Europe/Madrid"},
        {"POS_TIMEZONE=\n", false, ""},  // present, empty: kept, and Bogota applies
        {"POS_TIMEZONE=Mars/Olympus\n", true, "America/Bogota"},
        {"", true, "America/Bogota"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Config cfg = configIn(dir);
        writeAll(cfg.EnvPath, complete + c.zoneLine);
        ensureEnv(cfg);
        std::string content = readAll(cfg.EnvPath);
        EXPECT_EQ(content.find("EXTRA=1") == std::string::npos, c.rewritten) << c.zoneLine;
        if (c.rewritten) {
            EXPECT_EQ(modeOf(cfg.EnvPath), 0600u) << c.zoneLine;
        }
        EXPECT_EQ(readEnv(cfg.EnvPath)["POS_TIMEZONE"], c.zoneInFile);
        EXPECT_EQ(cfg.InstallationID, "abc");  // stored values are kept
        applyTimeZone(cfg);
        EXPECT_EQ(cfg.TimeZone, c.zoneInFile.empty() ? "America/Bogota" : c.zoneInFile);
    }
}

TEST(TimeZone, CarriedDatabaseServesWithoutSystemFolder) {
    // Hide the system folder from any lookup; the zones still load from the program itself.
    TempDir empty;
    ::setenv("TZDIR", empty.path().c_str(), 1);
    for (const char* name : {"America/Bogota", "Europe/Madrid", "Asia/Tokyo", "America/Argentina/Buenos_Aires"}) {
        auto zone = loadZone(name);
        ASSERT_TRUE(zone) << name;
    }
    auto bogota = *loadZone("America/Bogota");
    auto t = cctz::convert(cctz::civil_second(2024, 5, 1, 3, 0, 0), cctz::utc_time_zone());
    EXPECT_EQ(cctz::format("%Y-%m-%d %H:%M:%S", t, bogota), "2024-04-30 22:00:00");
    std::string error;
    EXPECT_FALSE(loadZone("Mars/Olympus", &error));
    EXPECT_EQ(error, "unknown time zone Mars/Olympus");
    EXPECT_FALSE(loadZone("../../etc/passwd"));
    ::unsetenv("TZDIR");

    Config cfg;
    cfg.TimeZone = "Nowhere/Land";
    try {
        applyTimeZone(cfg);
        FAIL();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "zona horaria invalida \"Nowhere/Land\": unknown time zone Nowhere/Land");
    }
}

// brand.env as a fresh installation of version 0.3.0.0 writes it.
const std::string kFreshBrandEnv =
    "# Identidad del software. Edite nombre y desarrollador al distribuir.\n"
    "# La version (POS_VERSION_*) se sincroniza automaticamente con el ejecutable instalado.\n"
    "# Version por secciones: MAJOR.MINOR.PATCH.BUILD\n"
    "#   MAJOR  - cambios estructurales o incompatibles\n"
    "#   MINOR  - funcionalidad nueva compatible\n"
    "#   PATCH  - correcciones y ajustes menores\n"
    "#   BUILD  - compilaciones internas o revision de entrega\n"
    "\n"
    "POS_APP_NAME=Mercavo\n"
    "POS_DEVELOPER=Corvanta\n"
    "POS_COPYRIGHT_YEAR=2026\n"
    "POS_VERSION_MAJOR=0\n"
    "POS_VERSION_MINOR=3\n"
    "POS_VERSION_PATCH=0\n"
    "POS_VERSION_BUILD=0\n"
    "\n"
    "# Modo pruebas: 1 = prerellena admin / borde579 en la pantalla de login\n"
    "# y muestra un aviso visible. Solo para entornos de prueba; deje 0 en produccion.\n"
    "POS_PRUEBAS=0\n";

TEST(BrandEnv, DefaultsRenamesAndVersionSync) {
    struct Case {
        std::string content;
        std::string appName;
        bool rewritten;
    };
    const std::string current =
        "POS_DEVELOPER=Tienda\nPOS_COPYRIGHT_YEAR=2026\nPOS_PRUEBAS=0\nPOS_VERSION_MAJOR=0\nPOS_VERSION_MINOR=3\n"
        "POS_VERSION_PATCH=0\nPOS_VERSION_BUILD=0\n";
    const Case cases[] = {
        {"", "Mercavo", true},
        {kFreshBrandEnv, "Mercavo", false},
        {kFreshBrandEnv + "\n", "Mercavo", false},  // earlier releases ended the file with an empty line
        {"POS_APP_NAME=Mi Tienda\n" + current, "Mi Tienda", false},
        {"POS_APP_NAME=Solvani\n" + current, "Mercavo", true},
        {"POS_APP_NAME=solvani\n" + current, "solvani", false},
        {"POS_APP_NAME=\n" + current, "Mercavo", false},  // empty value kept; the name falls back
        {"POS_APP_NAME=Mi Tienda\n" + std::string(current).replace(current.find("MINOR=3"), 7, "MINOR=2"),
         "Mi Tienda", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeAll(dir.file("brand.env"), c.content);
        Brand brand = EnsureBrandEnv(dir.path());
        std::string after = readAll(dir.file("brand.env"));
        EXPECT_EQ(brand.AppName, c.appName) << c.content;
        EXPECT_EQ(after != c.content, c.rewritten) << c.content;
        EXPECT_EQ(brand.version(), "0.3.0.0");
        if (c.rewritten) {
            // The same layout whatever the values; one line feed after the last line.
            EnvMap values = readEnv(dir.file("brand.env"));
            std::string expected = kFreshBrandEnv;
            for (auto [key, fresh] : {std::pair<std::string, std::string>{"POS_APP_NAME", "Mercavo"},
                                      {"POS_DEVELOPER", "Corvanta"}})
                expected.replace(expected.find(key + "=" + fresh + "\n"), key.size() + fresh.size() + 2,
                                 key + "=" + values[key] + "\n");
            EXPECT_EQ(after, expected);
        }
    }
}

TEST(BrandEnv, TestModeFlag) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {" on ", true}, {"si", true}, {"S\xc3\x8d", true}, {"S\xc3\xad", true}, {"YES", true},
        {"True", true}, {"2", false}, {"", false}, {"no", false},
    };
    for (auto [value, expected] : cases) {
        TempDir dir;
        writeAll(dir.file("brand.env"), std::string("POS_PRUEBAS=") + value + "\n");
        EXPECT_EQ(EnsureBrandEnv(dir.path()).TestMode, expected) << value;
    }
}

TEST(Config, DataFolderIsTrimmedMadeAbsoluteAndCreated) {
    TempDir dir;
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Config cfg = loadConfig({"-data", "  nested/data  "});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(cfg.DataDir, dir.path() + "/nested/data");
    struct stat st {};
    ASSERT_EQ(::stat(cfg.DataDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(cfg.DBPath(), cfg.DataDir + "/pos.db");
    EXPECT_EQ(cfg.brand.AppName, "Mercavo");
    cfg.Port = 49321;
    cfg.TLSPort = 0;
    for (const auto& url : cfg.MobileHTTPSURLs()) EXPECT_EQ(url.substr(url.rfind(':')), ":49322");
    EXPECT_EQ(cfg.LocalStartupURL(), "http://127.0.0.1:49321/startup");
}

}  // namespace
}  // namespace mercavo
