// A main for the fuzz targets when they are built without libFuzzer (with
// g++, in the module's own builds): runs LLVMFuzzerTestOneInput once on
// each file named on the command line, the files under a directory in name
// order, recursively. Arguments starting with '-' (libFuzzer's options) are
// ignored, so a fuzzer's command line replays as it is.
//
//   fuzz_ljpeg fuzz/regressions/ljpeg build/fuzz/seeds/ljpeg
//
// Each input is copied into a heap block of exactly its size, so that a
// sanitized build catches reads past its end. A target reports a finding by
// crashing; the name of the input it was given is on stderr just before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& arg, std::vector<fs::path>& files) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
        std::vector<fs::path> found;
        for (fs::recursive_directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec)) found.push_back(it->path());
        }
        if (ec) {
            std::fprintf(stderr, "replay: cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
            return false;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    if (fs::is_regular_file(arg, ec)) {
        files.push_back(arg);
        return true;
    }
    std::fprintf(stderr, "replay: no such file or directory: %s\n", arg.c_str());
    return false;
}

bool run_one(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        return false;
    }
    const auto size = static_cast<size_t>(in.tellg());
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "Running: %s\n", path.c_str());
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        ok = collect(argv[i], files) && ok;
    }
    if (!ok) return 2;
    for (const fs::path& f : files) {
        if (!run_one(f)) return 2;
    }
    std::printf("replay: %zu inputs ran cleanly\n", files.size());
    return 0;
}
