// What the in-memory host's tests share: volumes made by mkfs.fat and mtools or the HPFS builder,
// read into memory, and the list a batch recovers from.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "images/hpfs_builder.h"
#include "list/cnr.h"
#include "list/file_list_model.h"

namespace memtest {

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 13 + (i >> 8));
    return v;
}

inline std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vandrel-memtest-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        path_ = t;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return (uint16_t)(b[o] | b[o + 1] << 8); }

// A FAT12 floppy made by mkfs.fat holding one erased file; *pSecond is the byte position of
// the file's second cluster, from the boot sector and the erased entry as the format lays them.
inline std::vector<uint8_t> fatVolume(const std::vector<uint8_t>& data, uint64_t* pSecond) {
    TempDir tmp;
    const std::string img = tmp.file("f.img"), src = tmp.file("data.bin");
    std::ofstream(src, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
    const std::string cmd = "mkfs.fat -C " + img + " 1440 >/dev/null && mcopy -i " + img + " " + src +
                            " ::/DATA.BIN && mdel -i " + img + " ::/DATA.BIN";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkfs.fat or mtools failed");
    std::vector<uint8_t> v = readAll(img);
    const uint64_t bps = le16(v, 11), spc = v[13], reserved = le16(v, 14), fats = v[16], rootEntries = le16(v, 17),
                   spf = le16(v, 22);
    const uint64_t root = (reserved + fats * spf) * bps;
    const uint64_t dataStart = root + (rootEntries * 32 + bps - 1) / bps * bps;
    const uint16_t first = le16(v, root + 26);  // the only entry: the erased file
    *pSecond = dataStart + (uint64_t)(first - 1) * spc * bps;
    return v;
}

// An HPFS volume holding one erased file of one extent; *pSecond is the byte position of its
// second 64 KiB transfer.
inline std::vector<uint8_t> hpfsVolume(const std::vector<uint8_t>& data, uint64_t* pSecond) {
    TempDir tmp;
    std::vector<vt::HpfsRun> runs;
    {
        vt::HpfsImage img(tmp.file("h.img"), vt::HpfsOptions{2000});
        vt::HpfsNode node = img.addFile(img.root(), "DATA.BIN", data);
        runs = node.runs;
        img.erase(node);
    }
    if (runs.size() != 1) throw std::runtime_error("the builder split the file");
    *pSecond = (uint64_t)runs[0].lsn * 512 + 65536;
    return readAll(tmp.file("h.img"));
}

// The list of the last scan with every row selected, as a batch takes it.
class SelectedList {
public:
    explicit SelectedList(PCMNDATA p) : p_(p) {
        p_->hwndCnr = model_.handle();
        fnFillCnr(p_);
        for (int i = 0; i < model_.shownCount(); ++i) model_.setSelected(model_.shownRecord(i), true);
        p_->ulNumFilesSelected = model_.selectedCount();
    }
    ~SelectedList() {
        fnDestroyCnr(p_);
        p_->hwndCnr = 0;
    }
    SelectedList(const SelectedList&) = delete;
    SelectedList& operator=(const SelectedList&) = delete;
    PCNRRECORD row(int i) const { return model_.shownRecord(i); }
    int rows() const { return model_.shownCount(); }

private:
    PCMNDATA p_;
    FileListModel model_;
};

}  // namespace memtest
