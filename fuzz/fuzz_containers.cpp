// Arbitrary bytes as a source file: the drive map tells its format by its contents and opens it
// through that container's reader (qcow, VHD, VMDK, EWF and the rest), then every volume it finds
// is read at its start, middle and end. Nothing may crash or hang, and the file never changes.
// Over the Linux host: the readers open files by name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/host_disk.h"
#include "host/drive_map.h"

namespace {

// The file that holds each input in turn, in a folder of its own removed at exit.
class SourceFile {
public:
    SourceFile() {
        const char* tmp = getenv("TMPDIR");
        dir_ = tmp && *tmp ? tmp : "/tmp";
        dir_.append("/vandrel-fuzz-XXXXXX");
        if (!mkdtemp(dir_.data())) abort();
        path_ = dir_;
        path_.append("/source");
    }
    ~SourceFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
private:
    std::string dir_, path_;
};

std::vector<uint8_t> bytesOf(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    if (fd >= 0) close(fd);
    return bytes;
}

void readVolume(const DriveMapEntry& e) {
    const char drive[] = {e.letter, ':', 0};
    HFILE h = 0;
    if (HostOpen(drive, OPEN_IF_EXISTS, OPEN_FLAGS_DASD | OPEN_ACCESS_READONLY, &h) != 0) return;
    std::vector<uint8_t> buf(65536);
    for (uint64_t at : {uint64_t{0}, e.length / 2, e.length > buf.size() ? e.length - buf.size() : 0}) {
        ULONG cb = 0;
        if (HostSeek(h, at) == 0) HostRead(h, buf.data(), (ULONG)buf.size(), &cb);
    }
    HostClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (8u << 20)) return 0;
    static const SourceFile source;
    const std::string& path = source.path();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != (ssize_t)size) abort();
    close(fd);
    DriveMapOptions o;
    o.sources = {path};
    std::string error;
    if (HostBuildDriveMap(o, &error))
        for (const DriveMapEntry& e : HostDriveMap())
            if (e.kind == DriveMapEntry::Volume) readVolume(e);
    HostBuildDriveMap(DriveMapOptions{}, &error);  // closes the source
    if (bytesOf(path) != std::vector<uint8_t>(data, data + size)) abort();  // reading never writes
    return 0;
}
