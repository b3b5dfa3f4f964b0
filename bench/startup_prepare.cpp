// Times the database preparation of a start on an existing pos.db: open, then Migrate (on a
// migrated database that is the repetition of the later migrations, which runs at every start).
//
//   mercavo-bench-startup <pos.db> [runs] [--cold]
//
// Default 5 runs; prints each and the medians. With --cold the file's pages are dropped from the
// operating system's cache before each run, as after a reboot of the counter PC.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"

using namespace mercavo;
using Clock = std::chrono::steady_clock;

static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void dropFromCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

int main(int argc, char** argv) {
    std::string path;
    int runs = 5;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cold")
            cold = true;
        else if (path.empty())
            path = arg;
        else
            runs = std::max(1, std::stoi(arg));
    }
    if (path.empty()) {
        std::fprintf(stderr, "uso: %s <pos.db> [ejecuciones] [--cold]\n", argv[0]);
        return 2;
    }
    std::vector<double> opens, migrates;
    for (int i = 0; i < runs; ++i) {
        if (cold) dropFromCache(path);
        auto t0 = Clock::now();
        auto db = db::Database::Open(path);
        auto t1 = Clock::now();
        db::Migrate(*db);
        auto t2 = Clock::now();
        db->close();
        opens.push_back(ms(t1 - t0));
        migrates.push_back(ms(t2 - t1));
        std::printf("run %d: open %.2f ms, Migrate %.2f ms\n", i + 1, opens.back(), migrates.back());
    }
    std::printf("median of %d: open %.2f ms, Migrate %.2f ms\n", runs, median(opens), median(migrates));
    return 0;
}
