/*
 * Makes and edits exFAT images for the tests. Volumes come from mkfs.exfat and are filled through
 * a FUSE mount over a loop device, the scan's JSON is turned into Row values, and raw reads and
 * patches work on the image file itself. The patches need the image unmounted first, since the
 * driver writes out on unmount. findSet gives the place of an entry set, which fixSetChecksum and
 * eraseKeepingChain then edit; clustersOf turns a row's start and length into cluster numbers.
 */
#include "exfat/exfat_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace xt {

using vt::run;
using vt::sh;

void makeVolume(const std::string& path, unsigned mib, const std::string& options) {
    // truncate would keep the bytes of a file already there; removing it first makes the new image
    // read as zeros wherever mkfs.exfat does not write.
    std::remove(path.c_str());
    const std::string cmd = "truncate -s " + std::to_string(mib) + "M " + sh(path) + " && mkfs.exfat " + options + " " +
                            sh(path) + " >/dev/null 2>&1";
    if (run(cmd) != 0) throw std::runtime_error("mkfs.exfat failed: " + cmd);
}

FuseMount::FuseMount(const std::string& image, const std::string& point) : point_(point) {
    // Returns before anything is made, so the destructor finds neither a mount nor a loop device
    // to undo.
    if (geteuid() != 0) {
        error_ = "not root";
        return;
    }
    std::filesystem::create_directories(point_);
    std::string out;
    if (run("losetup -f --show " + sh(image) + " 2>&1", &out) != 0) {
        error_ = "losetup: " + out;
        return;
    }
    // losetup ends the device name with a newline, which would otherwise become part of the quoted
    // argument below.
    loop_ = out.substr(0, out.find('\n'));
    if (run("mount.exfat-fuse " + sh(loop_) + " " + sh(point_) + " 2>&1", &out) != 0) {
        error_ = "mount.exfat-fuse: " + out;
        // mounted_ is still false here, so this only detaches the loop device.
        unmount();
        return;
    }
    mounted_ = true;
}

FuseMount::~FuseMount() { unmount(); }

bool FuseMount::serverRuns() const { return vt::processRuns("exfat") && vt::processRuns(point_); }

// May be called again: the flag and the loop name are cleared, so the destructor does nothing
// after an explicit call. Both waits are bounded, the server's at 400 x 25 ms = 10 s and the
// detaching at 40 x 50 ms = 2 s.
void FuseMount::unmount() {
    if (mounted_) {
        if (run("fusermount -u " + sh(point_) + " 2>/dev/null") != 0) run("umount -l " + sh(point_));
        // The unmount returns before the FUSE server has written out and ended.
        for (int i = 0; i < 400 && serverRuns(); ++i) usleep(25000);
        mounted_ = false;
    }
    if (!loop_.empty()) {
        for (int i = 0; i < 40 && run("losetup -d " + sh(loop_) + " 2>/dev/null") != 0; ++i) usleep(50000);
        loop_.clear();
    }
}

bool writeThroughFuse(const std::string& image, const std::string& mountPoint,
                      const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                      const std::vector<std::string>& erase, std::string* pError) {
    FuseMount m(image, mountPoint);
    if (!m.ok()) {
        *pError = m.error();
        return false;
    }
    // All files are written before any is erased, so no file of the same call can take the
    // clusters an erased one gave up.
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(m.at(name)).parent_path());
        vt::writeFile(m.at(name), bytes);
    }
    for (const std::string& name : erase) std::filesystem::remove_all(m.at(name));
    m.unmount();
    return true;
}

// Only one leading separator is dropped: longDir "\a\b" with longName "c.txt" gives "a/b/c.txt".
std::string Row::path() const {
    std::string d = longDir == "(root)" ? "" : longDir;
    std::replace(d.begin(), d.end(), '\\', '/');
    if (!d.empty() && d[0] == '/') d.erase(0, 1);
    return d.empty() ? longName : d + "/" + longName;
}

// Output that is not a JSON array gives no rows, just as a failing status does, so a caller who
// must tell the two apart needs pStatus.
std::vector<Row> scan(const std::string& source, int* pStatus, const std::string& options) {
    std::string out;
    const int status = run(std::string(VANDREL_BINARY) + " scan " + sh(source) + " --format json --no-devices " + options +
                               " 2>/dev/null",
                           &out);
    if (pStatus) *pStatus = status;
    std::vector<Row> rows;
    if (status != 0) return rows;
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        Row r;
        r.index = (size_t)o["index"].toInteger();
        r.name = o["name"].toString().toStdString();
        r.dir = o["directory"].toString().toStdString();
        r.longName = o["long_name"].toString().toStdString();
        r.longDir = o["long_directory"].toString().toStdString();
        r.condition = o["condition"].toString().toStdString();
        r.size = (uint64_t)o["size"].toInteger();
        r.dataLength = (uint64_t)o["data_length"].toInteger();
        r.validDataLength = (uint64_t)o["valid_data_length"].toInteger();
        r.firstCluster = (uint32_t)o["first_cluster"].toInteger();
        r.noFatChain = o["no_fat_chain"].toBool();
        r.thorough = o["thorough"].toBool();
        r.checksumFails = o["set_checksum_fails"].toBool();
        r.fileEntryGone = o["file_entry_gone"].toBool();
        rows.push_back(r);
    }
    return rows;
}

// The pointer goes into the caller's vector and lasts only as long as that stays alive and
// unchanged. Of rows with the same path the first is taken.
const Row* findRow(const std::vector<Row>& rows, const std::string& path) {
    for (const Row& r : rows)
        if (r.path() == path) return &r;
    return nullptr;
}

std::vector<std::string> flsErasedFiles(const std::string& image) {
    std::string out;
    run("fls -r -d -p " + sh(image) + " 2>/dev/null", &out);
    std::vector<std::string> files;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        // The asterisk marks an erased entry and r/r a regular file by both its name and its
        // metadata; the path follows the tab.
        if (line.rfind("r/r * ", 0) == 0 && tab != std::string::npos) files.push_back(line.substr(tab + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytesAt(const std::string& image, uint64_t offset, size_t cb) {
    std::ifstream f(image, std::ios::binary);
    f.seekg((std::streamoff)offset);
    std::vector<uint8_t> bytes(cb);
    f.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)cb);
    // Cuts the buffer to what was read, so an offset past the end or an image that does not open
    // gives an empty vector.
    bytes.resize((size_t)f.gcount());
    return bytes;
}

std::string sha256(const std::string& path) {
    std::string out;
    run("sha256sum " + sh(path), &out);
    return out.substr(0, 64);
}

void patch(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening with in as well as out keeps the rest of the image; out alone would truncate it.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::streamoff)offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void patch32(const std::string& image, uint64_t offset, uint32_t v) {
    // Little-endian, as exFAT stores its numbers: 0x12345678 is written as 78 56 34 12.
    patch(image, offset, {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)});
}

void patch64(const std::string& image, uint64_t offset, uint64_t v) {
    patch32(image, offset, (uint32_t)v);
    patch32(image, offset + 4, (uint32_t)(v >> 32));
}

namespace {

uint32_t le32(const std::vector<uint8_t>& v, uint64_t at) {
    // The top byte is widened before its shift, as a value of 0x80 or more would not fit the int
    // it is promoted to.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

// The ASCII name of the set whose File entry stands at `at` (its 0xC1/0x41 entries after the
// stream's), "" where a unit is not ASCII.
std::string asciiName(const std::vector<uint8_t>& v, uint64_t at) {
    const unsigned length = v[at + 32 + 3];
    std::string name;
    for (unsigned i = 0; i < length; ++i) {
        // Each name entry holds 15 UTF-16 units after its two leading bytes. Unit 16 is the second
        // of the second entry: 64 + 32 + 2 + 2 = 100 bytes from the File entry.
        const uint64_t p = at + 64 + (i / 15) * 32 + 2 + (i % 15) * 2;
        if (v[p + 1] != 0 || v[p] >= 0x80) return "";
        name += (char)v[p];
    }
    return name;
}

}  // namespace

SetPlace findSet(const std::string& image, const std::string& name, uint32_t dirCluster) {
    // The first 64 MiB hold the boot region, the FAT, the bitmap and the root of every volume the
    // tests make larger than that.
    const std::vector<uint8_t> v = bytesAt(image, 0, 64 << 20);
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    // Cluster numbers start at 2, so 0 is free to stand for the root.
    const uint32_t k = dirCluster ? dirCluster : x.rootCluster;
    for (uint64_t at = x.clusterPos(k); at + 96 <= v.size() && v[at] != 0; at += 32) {
        // Without the in-use bit a live File entry (0x85) and an erased one (0x05) look the same,
        // so sets are found before and after erasing. The first of that name wins.
        if ((v[at] & 0x7F) != 0x05) continue;
        if (asciiName(v, at) == name) return {at, 1u + v[at + 1]};
    }
    return {};
}

void fixSetChecksum(const std::string& image, const SetPlace& set) {
    const std::vector<uint8_t> v = bytesAt(image, set.pos, set.entries * 32);
    uint16_t sum = 0;
    for (unsigned i = 0; i < set.entries * 32; ++i) {
        // Bytes 2 and 3 hold the checksum itself and are left out of the sum.
        if (i == 2 || i == 3) continue;
        const uint8_t b = i % 32 == 0 ? (uint8_t)(v[i] | 0x80) : v[i];
        // Rotates right by one bit, then adds the byte: after 0x85 the sum is 0x0085, and a next
        // byte of 2 makes it 0x8000 + 0x42 + 2 = 0x8044.
        sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    patch(image, set.pos + 2, {(uint8_t)sum, (uint8_t)(sum >> 8)});
}

void eraseKeepingChain(const std::string& image, const SetPlace& set) {
    std::vector<uint8_t> v = vt::readFile(image);
    // Changes only the image; v keeps the types as they were. 0x85 becomes 0x05, 0xC0 becomes 0x40
    // and 0xC1 becomes 0x41.
    for (unsigned e = 0; e < set.entries; ++e) patch(image, set.pos + 32 * e, {(uint8_t)(v[set.pos + 32 * e] & 0x7F)});
    const oracle::ExfatVolume x = oracle::exfatVolume(v);
    Row row;
    row.firstCluster = le32(v, set.pos + 32 + 20);
    row.dataLength = le32(v, set.pos + 32 + 24) | (uint64_t)le32(v, set.pos + 32 + 28) << 32;
    row.noFatChain = v[set.pos + 32 + 1] & 2;
    // Every bitmap entry of the root directory.
    std::vector<uint64_t> bitmaps;
    for (uint64_t at = x.clusterPos(x.rootCluster); v[at] != 0; at += 32)
        if (v[at] == 0x81) bitmaps.push_back(x.clusterPos(le32(v, at + 20)));
    for (uint32_t k : clustersOf(x, v, row))
        for (uint64_t b : bitmaps) {
            // Bit 0 of the bitmap stands for cluster 2: cluster 13 is bit 3 of byte 1.
            const uint64_t at = b + (k - 2) / 8;
            // The bit is cleared in v too, because neighbouring clusters share a byte: writing the
            // next one from an unchanged copy would set this bit again.
            v[at] &= (uint8_t)~(1u << ((k - 2) % 8));
            patch(image, at, {v[at]});
        }
}

void fixBootChecksum(const std::string& image, uint32_t first, uint32_t bps) {
    const std::vector<uint8_t> v = vt::readFile(image);
    const uint64_t base = (uint64_t)first * bps;
    uint32_t sum = 0;
    for (uint64_t i = 0; i < 11ull * bps; ++i) {
        // The volume flags (106 and 107) and the percentage in use (112) are outside the checksum,
        // so a test can switch the flags afterwards without making it again.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + v[base + i];
    }
    // The twelfth sector repeats the sum throughout, 128 times for 512-byte sectors.
    for (uint32_t i = 0; i < bps; i += 4) patch32(image, base + 11ull * bps + i, sum);
}

std::vector<uint32_t> clustersOf(const oracle::ExfatVolume& x, const std::vector<uint8_t>& v, const Row& row) {
    std::vector<uint32_t> out;
    // Rounds up: 20000 bytes in 4096-byte clusters take 5, and a length of 0 takes none.
    const uint64_t n = (row.dataLength + x.clusterBytes - 1) / x.clusterBytes;
    // The count also ends the walk on a FAT chain that loops or runs on past the file's length.
    for (uint32_t k = row.firstCluster; out.size() < n && x.isCluster(k); k = row.noFatChain ? k + 1 : x.fatEntry(v, k))
        out.push_back(k);
    return out;
}

}  // namespace xt
