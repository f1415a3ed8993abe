// A host whose only drive is a volume held in memory: D: is the volume, C: a directory whose
// files live in memory too. Lets the engines run on arbitrary bytes with nothing on disk.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace memhost {

// Makes `bytes` the volume of D: with the given file-system name ("FAT" or "HPFS"), and
// forgets every file written before.
void reset(const uint8_t* bytes, size_t size, const char* fileSystem);
const std::vector<uint8_t>& volume();
// The files written to C:, by host path.
const std::map<std::string, std::vector<uint8_t>>& files();
// Open handles: after an operation that closes what it opens, 0.
size_t openHandles();
// From now on a read of the volume that covers byte `position` fails as a bad sector does:
// HERR_READ_FAULT, nothing delivered. reset() forgets it.
void failReadsAt(uint64_t position);
// Makes HostFlushFileSystem fail (a target file system that cannot make its writes durable), and
// HostCloseTarget keeping a target: its flush fails, and the target is discarded.
void failFlushes(bool fFail);

}  // namespace memhost
