// xdg-open for tests: appends "target<TAB>SigBlk<TAB>SigIgn" to the record file, as this
// program began (before anything here could change them), and opens nothing.
#include <cstdio>
#include <cstdlib>

#include "common/testing/opener_stand_in.h"

int main(int argc, char** argv) {
    const char* record = std::getenv(pekto::testing::kOpenedRecordVariable);
    if (!record) return 3;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 4;
    char line[256];
    char blocked[32] = "0", ignored[32] = "0";
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "SigBlk: %31s", blocked) == 1) continue;
        std::sscanf(line, "SigIgn: %31s", ignored);
    }
    std::fclose(status);
    std::FILE* out = std::fopen(record, "a");
    if (!out) return 5;
    std::fprintf(out, "%s\t%s\t%s\n", argc > 1 ? argv[1] : "", blocked, ignored);
    std::fclose(out);
    return 0;
}
