// A writer of differencing VHD files, which qemu-img cannot make: for the tests of reading
// them with their parent.
#pragma once
#include <string>

namespace vt {

// Writes child, a differencing VHD over parentVhd (a dynamic or fixed VHD whose disk holds the
// bytes of parentRaw) that holds the disk of childRaw (as long as parentRaw): the sectors where
// the two differ lie in child, each block's bitmap marks those alone, and every other sector is
// read from the parent. The parent is named by its file name, as a path relative to child.
void writeDifferencingVhd(const std::string& parentVhd, const std::string& parentRaw, const std::string& childRaw,
                          const std::string& child);

}  // namespace vt

namespace vt {

// The same as a differencing VHDX over parentVhdx (a VHDX whose disk holds parentRaw): blocks
// of 1 MiB, each fully present, partly present (its sectors marked in the chunk's sector
// bitmap) or not present, as the two disks differ; the parent named by its locator's
// parent_linkage (the parent's data write GUID) and relative path.
void writeDifferencingVhdx(const std::string& parentVhdx, const std::string& parentRaw, const std::string& childRaw,
                           const std::string& child);

}  // namespace vt
