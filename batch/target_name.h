// Target names of the batch recovery, made from names read off the scanned volume. Those names
// are outside input: whatever bytes they hold, the result names a place inside the target
// directory.
#pragma once
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/host_name.h"  // fnSafeHostComponent, for a name in the host's encoding already

// One path component in the host's encoding, made safe as fnSafeHostComponent makes it.
std::string fnSafeComponent(const char* pszVolumeName);

// A volume directory path ("\WORK\OLD") with every component made safe, empty ones dropped;
// "\" separated and starting with "\", or empty when no component is left.
std::string fnSafeDirPath(const char* pszVolumeDir);
// The same for a path in the host's encoding already (a path of long names).
std::string fnSafeHostDirPath(const char* pszHostDir);

// Whether every component of a "\"-separated path has at most cbMax bytes.
bool fnComponentsFit(const std::string& path, size_t cbMax);

// The name used for the k-th file of a batch that wants the same target: " (k)" goes before
// the extension of the last component ("D:\OUT\REPORT.TXT" becomes "D:\OUT\REPORT (2).TXT");
// a name without extension (no dot, a leading one only, or dots that end it, as in the "..."
// of a cut name) takes it at the end.
std::string fnNumberedName(const std::string& target, unsigned k);

// The targets one batch has written. A batch never replaces a file of its own: a target it
// already wrote is taken under the first numbered name it has not written, from " (2)" on.
// The volume's file systems see names in any case as one, so case does not tell two apart.
class BatchTargets {
public:
    bool written(const std::string& target) const;
    void remember(const std::string& target);
    // target itself when the batch has not written it, else its first numbered name that the
    // batch has not written.
    std::string unwritten(const std::string& target);

private:
    static std::string key(const std::string& target);
    std::unordered_set<std::string> written_;
    // Per target, the number to try next, so that many files of one name cost no more each.
    std::unordered_map<std::string, unsigned> nextNumber_;
};
