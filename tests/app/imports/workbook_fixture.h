#pragma once
// Small workbooks built in the test with libzip, and reading archives back.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core/errors.h"
#include "app/imports/xlsx.h"
#include "support/process.h"

namespace mercavo::test {

struct ZipPart {
    std::string name;
    std::string content;
};

// An archive holding the parts in order, deflated, in memory.
inline std::string makeZip(const std::vector<ZipPart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& part : parts) {
        zip_source_t* src = zip_source_buffer(za, part.content.data(), part.content.size(), 0);
        zip_int64_t index = zip_file_add(za, part.name.c_str(), src, 0);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    EXPECT_EQ(zip_close(za), 0);
    std::string out;
    zip_source_open(buffer);
    char piece[4096];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, piece, sizeof piece)) > 0) out.append(piece, static_cast<size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

struct ZipEntry {
    std::string name;
    uint16_t method = 0;
    std::string content;
};

// Every entry of an archive, in archive order, read through libzip.
inline std::vector<ZipEntry> readZip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(za, nullptr) << zip_error_strerror(&error);
    std::vector<ZipEntry> entries;
    if (!za) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry entry{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, entry.content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        entries.push_back(std::move(entry));
    }
    zip_discard(za);
    return entries;
}

inline std::string writeWorkbook(std::string_view sheet, const std::vector<std::string>& header, const Grid& rows) {
    std::ostringstream out;
    WriteCatalogXLSX(out, sheet, header, rows);
    return out.str();
}

// The message of the BusinessError `f` throws, or "" when it throws none.
inline std::string businessMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const BusinessError& e) {
        return e.Message();
    }
    return "";
}

// Debian's python, which carries openpyxl (a plain `python3` may be another interpreter).
constexpr const char* kPython = "/usr/bin/python3";

inline bool haveOpenpyxl() {
    return std::system((std::string(kPython) + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a python script with the folder as its only argument; its standard output, or "" on failure.
inline std::string runPython(const TempDir& dir, const std::string& script) {
    writeAll(dir.file("script.py"), script);
    std::string command = std::string(kPython) + " " + dir.file("script.py") + " " + dir.path() + " > " +
                          dir.file("out.txt") + " 2> " + dir.file("err.txt");
    int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << readAll(dir.file("err.txt"));
    return rc == 0 ? readAll(dir.file("out.txt")) : "";
}

}  // namespace mercavo::test
