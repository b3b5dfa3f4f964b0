// The atomic replace of the files Mercavo rewrites (app.env, brand.env, the certificate, copies):
// the name holds the old content or all the new, never a part, and no temporary stays behind.
#include "util/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/process.h"

namespace mercavo {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentOf(const std::string& path) {
    std::string text;
    EXPECT_TRUE(readFile(path, text)) << path;
    return text;
}

TEST(Files, ReplaceLeavesOneWholeFileAndNoTemporary) {
    test::TempDir dir;
    std::string path = dir.file("app.env");
    std::string big(3 << 20, 'x');  // larger than one copy buffer
    for (const std::string& content : {std::string("POS_TIMEZONE=America/Bogota\n"), big, std::string()}) {
        writeFile(path, content, 0600, true);
        EXPECT_EQ(contentOf(path), content);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"app.env"});
    }
    copyFile(path, dir.file("copy.db"), 0600);
    writeFile(path, "new\n", 0644);
    copyFile(path, dir.file("copy.db"), 0600);  // over an existing copy
    EXPECT_EQ(contentOf(dir.file("copy.db")), "new\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"app.env", "copy.db"}));
}

TEST(Files, FailedReplaceKeepsWhatWasThere) {
    test::TempDir dir;
    // A folder where the file should go: the rename fails, the folder and its content stay, and
    // the temporary file is removed.
    mkdirAll(dir.file("brand.env"), 0700);
    writeFile(dir.file("brand.env/inside"), "kept", 0600);
    EXPECT_THROW(writeFile(dir.file("brand.env"), "lost", 0644), FileError);
    EXPECT_EQ(contentOf(dir.file("brand.env/inside")), "kept");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"brand.env"});
    // Nothing to copy: nothing appears.
    EXPECT_THROW(copyFile(dir.file("missing.db"), dir.file("copy.db"), 0600), FileError);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"brand.env"});
}

TEST(Files, FoldersAndRenames) {
    test::TempDir dir;
    std::string nested = dir.file("data/tls/deep");
    mkdirAll(nested, 0700);
    mkdirAll(nested, 0700);  // already there
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_FALSE(existsAndNotFolder(nested));

    writeFile(dir.file("data/file"), "a file", 0600);
    EXPECT_TRUE(existsAndNotFolder(dir.file("data/file")));
    EXPECT_THROW(mkdirAll(dir.file("data/file"), 0700), FileError) << "a file in the way";
    EXPECT_THROW(mkdirAll(dir.file("data/file/below"), 0700), FileError);

    // renameDurably replaces the target in one step.
    writeFile(dir.file("data/pos.db.part"), "copy", 0600);
    writeFile(dir.file("data/pos.db"), "old", 0600);
    renameDurably(dir.file("data/pos.db.part"), dir.file("data/pos.db"));
    EXPECT_EQ(contentOf(dir.file("data/pos.db")), "copy");
    EXPECT_FALSE(fs::exists(dir.file("data/pos.db.part")));
    EXPECT_THROW(renameDurably(dir.file("data/missing"), dir.file("data/pos.db")), FileError);
}

}  // namespace
}  // namespace mercavo
