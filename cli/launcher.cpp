// vandrel: the command line's entry. `vandrel --version` is answered here, before the program
// proper and the three dozen libraries it links are loaded (that alone takes longer than
// scanning a small volume); everything else runs vandrel-main, which this program becomes.
// vandrel-main lies beside this program in a build and in the package's libexec directory once
// installed.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/version.h"

// No C++ library here: the libraries this program links are loaded for every command as well.
int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("vandrel %s\n", VANDREL_RELEASE);
        return 0;
    }
    // This program's directory, from the kernel's link to it.
    char dir[PATH_MAX];
    const ssize_t cch = readlink("/proc/self/exe", dir, sizeof dir - 1);
    dir[cch > 0 ? cch : 0] = 0;
    char* slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    else strcpy(dir, ".");
    const char* const mains[] = {"/vandrel-main", "/../" VANDREL_LIBEXEC_DIR "/vandrel-main"};
    for (const char* pszMain : mains) {
        char path[PATH_MAX + 64];
        snprintf(path, sizeof path, "%s%s", dir, pszMain);
        execv(path, argv);
        if (errno != ENOENT) break;
    }
    fprintf(stderr, "vandrel: cannot start vandrel-main: %s\n", strerror(errno));
    return 1;
}
