// Reads an image the way a recorded run read it: the same requests, in the same order, and
// nothing else. The FAT scan benchmark times it beside the scan that made the record.
//   read_replay IMAGE READS [--deep]     (READS: one "offset length" line per request)
// With --deep every request is announced to the kernel first (posix_fadvise WILLNEED), so that
// the device gets them all at once: the deep-queue read of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    const bool deep = argc == 4 && std::string(argv[3]) == "--deep";
    if (argc != 3 && !deep) {
        fprintf(stderr, "usage: read_replay IMAGE READS [--deep]\n");
        return 2;
    }
    std::vector<std::pair<off_t, size_t>> reads;
    std::ifstream in(argv[2]);
    long long offset = 0, length = 0;
    size_t largest = 0;
    while (in >> offset >> length) {
        reads.emplace_back((off_t)offset, (size_t)length);
        if ((size_t)length > largest) largest = (size_t)length;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (deep)
        for (const auto& [at, cb] : reads) posix_fadvise(fd, at, (off_t)cb, POSIX_FADV_WILLNEED);
    std::vector<char> buffer(largest ? largest : 1);
    unsigned long long total = 0;
    for (const auto& [at, cb] : reads) {
        ssize_t n = pread(fd, buffer.data(), cb, at);
        if (n > 0) total += (unsigned long long)n;
    }
    close(fd);
    printf("%zu requests, %llu bytes\n", reads.size(), total);
    return 0;
}
