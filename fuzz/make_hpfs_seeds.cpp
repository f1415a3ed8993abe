// Writes the HPFS seeds of fuzz/corpus/hpfs with the tests' volume builder: small volumes with
// live and erased files of several extents, an erased directory with its file, an allocation
// tree, extended attributes in the FNODE, long names, and a reused parent sector.
#include <cstdio>
#include <string>
#include <vector>

#include "images/hpfs_builder.h"

namespace {

std::vector<uint8_t> data(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 7 + (i >> 9));
    return v;
}

void small(const std::string& path) {
    vt::HpfsImage img(path, vt::HpfsOptions{1000});
    vt::HpfsNode dir = img.addDir(img.root(), "DOCS");
    img.addFile(img.root(), "LIVE.TXT", data(1500, 1));
    img.erase(img.addFile(img.root(), "THREE-EXTENTS.DAT", data(9000, 2), {.extents = 3}));
    img.erase(img.addFile(dir.fnode, "PLAN.TXT", data(700, 3)));
    img.erase(img.addFile(img.root(), "TREE.BIN", data(5000, 4), {.allocTree = true}));
    img.erase(img.addFile(img.root(), "WITH EA", data(600, 5), {.eaInFNode = {1, 2, 3, 4}}));
    vt::HpfsNode old = img.addDir(img.root(), "OLD");
    img.erase(img.addFile(old.fnode, "A NAME OF 16 CH", data(2000, 6)));
    img.erase(old);
}

void reusedParent(const std::string& path) {
    vt::HpfsImage img(path, vt::HpfsOptions{2000});
    vt::HpfsNode dir = img.addDir(img.root(), "GONE");
    img.erase(img.addFile(dir.fnode, "ORPHAN.TXT", data(6000, 7), {.extents = 8}));
    img.erase(dir);
    img.write(dir.fnode, data(512, 8));  // the parent's sector now holds data
    img.addFile(img.root(), "NEW.TXT", data(4000, 9));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_hpfs_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    small(dir + "/hpfs-small.img");
    reusedParent(dir + "/hpfs-reused-parent.img");
    return 0;
}
