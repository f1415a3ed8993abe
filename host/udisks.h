// Block devices through udisks2, for a user who may not open them: udisks2 asks polkit and
// hands over a descriptor of the device over the system bus.
#pragma once
#include <string>
#include <vector>

namespace devices {

// Opens a block device: directly, or where that is refused to a user who is not root, through
// udisks2 (OpenForBackup to read; OpenDevice "rw" to write). flags: open(2)'s, O_RDONLY or
// O_RDWR with O_CLOEXEC and the like. -1 with errno set where neither way opens it; *pWhy (if
// given) then says why udisks2 did not. *pExclusive: udisks2 opened it, and exclusively: while
// it is open, no other open of the device succeeds (nor a mount).
int openBlockDevice(const std::string& path, int flags, std::string* pWhy = nullptr, bool* pExclusive = nullptr);

// A block device that udisks2 knows: its path in /dev and the type of file system that udev's
// probe found on it ("vfat", "exfat", "hpfs"; empty where none).
struct UdisksBlock {
    std::string path, idType;
};
// The block devices that udisks2 knows; empty where it does not answer.
std::vector<UdisksBlock> udisksBlockDevices();

}  // namespace devices
