// The prompted recovery in the terminal. A terminal gives one key per command; any other
// standard input gives one command per line, so that a walk can be scripted. End of input is
// Cancel.
#include "cli/prompted_walk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/drive_list.h"
#include "core/vandrel.h"
#include "host/drive_map.h"
#include "list/format.h"
#include "prompted/prompted.h"

namespace {

const char* const kCommands =
    "  r  recover: write the cluster shown to the target and show the next free one\n"
    "  f  skip forward to the next free cluster     b  skip back to the previous one\n"
    "  n  no more: keep what was written and end   g  go: recover the rest by the ordinary rule\n"
    "  s  search the free clusters after this one for a text\n"
    "  c  clear the cluster shown, for good        t  show as text   x  show as hex\n"
    "  h  this help                                q  cancel: discard the target\n";

// A hang-up (the terminal closed), a termination, an interrupt (Ctrl-C where standard input is
// no terminal, whose keys the walk does not read one by one) or a broken pipe on standard output
// (its reader went away) ends the walk as a stopped recovery ends: the target goes, an old file
// of its name stays. The handler may run on any thread: it wakes the wait for the next command
// through a pipe and stops a search or a Go on the worker.
volatile sig_atomic_t g_iEndSignal = 0;
CliSession* g_pEndSession = nullptr;
int g_aiEndPipe[2] = {-1, -1};

void onEndSignal(int iSignal) {
    const int iErrno = errno;
    g_iEndSignal = iSignal;
    if (g_pEndSession) g_pEndSession->stop();
    if (g_aiEndPipe[1] >= 0) (void)!write(g_aiEndPipe[1], "x", 1);
    errno = iErrno;
}

class EndSignals {
public:
    explicit EndSignals(CliSession& session) {
        g_iEndSignal = 0;
        g_pEndSession = &session;
        if (pipe2(g_aiEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_aiEndPipe[0] = g_aiEndPipe[1] = -1;
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        action.sa_flags = SA_RESTART;  // the worker's reads go on; the wait wakes through the pipe
        sigemptyset(&action.sa_mask);
        install(SIGHUP, action, &hup_);
        install(SIGTERM, action, &term_);
        install(SIGINT, action, &int_);
        install(SIGPIPE, action, &pipe_);
    }
    ~EndSignals() {
        sigaction(SIGHUP, &hup_, nullptr);
        sigaction(SIGTERM, &term_, nullptr);
        sigaction(SIGINT, &int_, nullptr);
        // Standard output has no reader any more: what is left in its buffer goes nowhere.
        if (g_iEndSignal == SIGPIPE) signal(SIGPIPE, SIG_IGN);
        else sigaction(SIGPIPE, &pipe_, nullptr);
        g_pEndSession = nullptr;
        for (int& fd : g_aiEndPipe) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    // A signal ignored on entry (nohup) stays ignored.
    static void install(int iSignal, const struct sigaction& action, struct sigaction* pOld) {
        sigaction(iSignal, nullptr, pOld);
        if (pOld->sa_handler != SIG_IGN) sigaction(iSignal, &action, nullptr);
    }
    struct sigaction hup_ {}, term_ {}, int_ {}, pipe_ {};
};

bool endSignalled() { return g_iEndSignal != 0; }
const char* endSignalText() {
    switch (g_iEndSignal) {
    case SIGHUP: return "hang-up";
    case SIGINT: return "interrupted";
    case SIGPIPE: return "broken pipe";
    default: return "terminated";
    }
}

// One byte of standard input: 1, or 0 at its end, after an error or on an ending signal.
ssize_t readByte(char* pc) {
    for (;;) {
        if (endSignalled()) return 0;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_aiEndPipe[0], POLLIN, 0}};
        if (poll(fds, g_aiEndPipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (fds[1].revents) continue;  // the signal's wake-up: endSignalled() says so
        ssize_t n = read(STDIN_FILENO, pc, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n == 1 ? 1 : 0;
    }
}

// Commands from a terminal, key by key, or from any other input, line by line; a line may carry
// the command's argument after the key ("s TEXT").
class Input {
public:
    Input() : tty_(isatty(STDIN_FILENO) == 1) {
        if (tty_ && tcgetattr(STDIN_FILENO, &cooked_) == 0) {
            termios raw = cooked_;
            raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    ~Input() { cooked(); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool tty() const { return tty_; }

    // The next command key; 0 at the end of input.
    char command() {
        argument_.clear();
        if (tty_) {
            char c = 0;
            if (readByte(&c) != 1 || c == 0x04) return 0;
            return c == 0x03 ? 'q' : c;
        }
        std::string text;
        while (readLine(&text) && !endSignalled()) {
            size_t at = text.find_first_not_of(" \t\r");
            if (at == std::string::npos) continue;
            size_t rest = text.find_first_not_of(' ', at + 1);
            if (rest != std::string::npos) argument_ = text.substr(rest);
            while (!argument_.empty() && argument_.back() == '\r') argument_.pop_back();
            return text[at];
        }
        return 0;
    }

    // A line of text: the argument given with the command, or one asked for. False at the end.
    bool line(const char* pszPrompt, std::string* pText) {
        if (!argument_.empty()) {
            *pText = argument_;
            argument_.clear();
            return true;
        }
        printf("%s", pszPrompt);
        fflush(stdout);
        cooked();
        bool ok = readLine(pText) && !endSignalled();
        if (tty_) rawAgain();
        if (!pText->empty() && pText->back() == '\r') pText->pop_back();
        return ok;
    }

    // A question answered y or n; fYes answers it with yes unasked (--yes).
    bool yes(const char* pszQuestion, bool fYes) {
        printf("%s [y/n] ", pszQuestion);
        if (fYes) {
            printf("y\n");
            return true;
        }
        fflush(stdout);
        std::string answer;
        if (tty_) {
            char c = 0;
            if (readByte(&c) == 1) answer = c;
            printf("%s\n", answer.c_str());
        } else if (!readLine(&answer)) {
            printf("\n");
        }
        return !endSignalled() && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }

private:
    // One line from standard input, read byte by byte so that nothing is read ahead.
    bool readLine(std::string* pText) {
        pText->clear();
        char c;
        bool any = false;
        while (readByte(&c) == 1) {
            any = true;
            if (c == '\n') return true;
            *pText += c;
        }
        return any;
    }
    void cooked() {
        if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &cooked_);
    }
    void rawAgain() {
        if (!raw_) return;
        termios raw = cooked_;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    bool tty_;
    bool raw_ = false;
    termios cooked_{};
    std::string argument_;
};

class Walk {
public:
    Walk(CliSession& session, const CliArgs& args, const std::string& target)
        : session_(session), args_(args), p_(session.data()), target_(target), hex_(args.has("--hex")) {}

    int run() {
        show();
        for (;;) {
            if (endSignalled()) return cancel(true);
            if (input_.tty()) {
                printf("r f b n g s c t x h q > ");
                fflush(stdout);
            }
            char c = input_.command();
            if (input_.tty() && c) printf("%c\n", c);
            int status = -1;
            switch (c) {
            case 'r': status = recover(); break;
            case 'f': skip(TRUE); break;
            case 'b': skip(FALSE); break;
            case 'n': status = noMore(); break;
            case 'g': status = go(); break;
            case 's': search(); break;
            case 'c': clear(); break;
            case 't': hex_ = false; show(); break;
            case 'x': hex_ = true; show(); break;
            case 'h': case '?': printf("%s", kCommands); break;
            case 0: return cancel(true);
            case 'q': status = cancel(false); break;
            default: printf("Unknown command %c: h lists them.\n", c);
            }
            if (status >= 0) return status;
        }
    }

private:
    PRECOVER_DATA r() const { return p_->pRecoverData; }
    PPROMPT_DATA pd() const { return p_->pPromptData; }
    bool withFile() const { return p_->pFileRecord != nullptr; }

    // Commands that act on a cluster need one on display.
    bool showing() {
        if (!exhausted_) return true;
        printf("No cluster is shown: n, s or q.\n");
        return false;
    }

    void counts() {
        printf("Cluster number: %u\n", pd()->ulCurAU);
        if (withFile())
            printf("Clusters Remaining: %u of %u\n", pd()->ulNumClusters - pd()->ulCurCluster + 1, pd()->ulNumClusters);
        else
            printf("%u bytes recovered\n", r()->ulBytesRecovered);
    }

    void show() {
        counts();
        const ULONG n = std::min(pd()->ulBytesRead, pd()->ulBufferSize);
        if (pd()->pHit) {
            // Only the first show after a hit tells where the text is. A text the search found
            // across the join with the next cluster starts near this one's end.
            const void* at = memmem(pd()->pBuffer, n, pd()->szSearchPattern, pd()->cbSearchPattern);
            const long hit = pd()->pHit - pd()->pBuffer;
            if (at) printf("Match for \"%s\" at byte %ld\n", pd()->szSearchPattern, (long)((const char*)at - pd()->pBuffer));
            else if (hit >= 0 && hit < (long)n)
                printf("Match for \"%s\" at byte %ld, running on into the next cluster\n", pd()->szSearchPattern, hit);
            pd()->pHit = nullptr;
        }
        printf("---- %u bytes ----\n", n);
        if (hex_) {
            fwrite(pd()->pFormattedBuffer, 1, pd()->ulFormattedDataSize, stdout);
        } else {
            // The bytes come from the scanned volume: nothing but plain characters reaches the terminal.
            std::string text;
            for (ULONG i = 0; i < n; ++i) {
                unsigned char b = (unsigned char)pd()->pBuffer[i];
                text += (b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F)) ? (char)b : '.';
            }
            printf("%s%s", text.c_str(), text.empty() || text.back() == '\n' ? "" : "\n");
        }
        printf("----\n");
        fflush(stdout);
    }

    // After a search hit the target is named at the first Recover.
    bool openTarget() {
        if (r()->hOutputFile) return true;
        std::string target = target_;
        while (target.empty()) {
            if (!input_.line("Target file: ", &target)) return false;
            if (target.empty()) return false;
            try {
                target = cliCheckedTarget(args_, session_.drive(), target);
            } catch (const CliUsageError& e) {
                printf("%s\n", e.message.c_str());
                target.clear();
            }
        }
        snprintf(r()->szRecoverFile, sizeof r()->szRecoverFile, "%s", target.c_str());
        if (fnPromptOpenTarget(p_) != RC_OK) {
            printf("%s: %s\n", cliErrorText(RC_OPEN_OUTPUT).c_str(), cliTargetFailure(target).c_str());
            return false;
        }
        return true;
    }

    int recover() {
        if (!showing() || !openTarget()) return -1;
        if (ULONG rc = fnPromptWriteCluster(p_)) {
            printf("Error %u occurred writing data to disk.\n", rc);
            return -1;
        }
        if (withFile() && pd()->ulCurCluster >= pd()->ulNumClusters) {
            fnPromptEnd(p_, TRUE);
            return report();
        }
        int32 rc = fnReadNextFATCluster(p_, TRUE);
        if (rc != 0) {
            exhausted_ = true;
            printf("Error %d occurred reading the next cluster.\n", rc);
            counts();
            return -1;
        }
        if (withFile()) ++pd()->ulCurCluster;
        show();
        return -1;
    }

    void skip(BOOL fForward) {
        if (!showing()) return;
        if (fnReadNextFATCluster(p_, fForward) != 0) {
            printf("No more free clusters available in %s direction.\n", fForward ? "forward" : "backward");
            return;
        }
        show();
    }

    int noMore() {
        if (r()->ulBytesRecovered == 0) {
            printf("Nothing has been written yet: r writes the cluster shown, q cancels.\n");
            return -1;
        }
        fnPromptEnd(p_, TRUE);
        return report();
    }

    int go() {
        if (!withFile()) {
            printf("Go needs an erased file: after a search, write the clusters with r.\n");
            return -1;
        }
        if (!showing()) return -1;
        fnPromptHandOver(p_);
        VRESULT rc = session_.request(WORK_RECOVER_REST);
        // The worker stopped and discarded the target (an old file of that name stays as it
        // was); a signal that came after it had finished leaves its end as it was.
        if (endSignalled())
            return rc.ok() && r()->ulBytesRecovered == 0 ? tellStopped()
                                                         : tell(cliResultText(p_, WORK_RECOVER_REST, rc, false));
        return tell(cliResultText(p_, WORK_RECOVER_REST, rc, cliStopped(p_)));
    }

    void search() {
        std::string text;
        if (!input_.line("Search text: ", &text)) return;
        if (text.empty() || text.size() > 49) {
            printf("The search text must have 1 to 49 characters.\n");
            return;
        }
        snprintf(pd()->szSearchPattern, sizeof pd()->szSearchPattern, "%s", text.c_str());
        pd()->cbSearchPattern = (USHORT)text.size();
        pd()->fNewSearch = 0;
        printf("Searching...\n");
        fflush(stdout);
        VRESULT rc = session_.request(WORK_SEARCH_NEXT);
        if (rc != RC_OK) {
            // The walk goes on where it was: an exhausted walk stays so.
            printf("%s\n", cliErrorText(rc).c_str());
            return;
        }
        exhausted_ = false;
        fnPromptShowSearchHit(p_);
        show();
    }

    void clear() {
        if (!showing()) return;
        if (const char* pszRefusal = fnPromptClearRefusal(p_)) {
            printf("Nothing was cleared: %s.\n", pszRefusal);
            return;
        }
        const std::string readOnly = HostReadOnlyReason(session_.drive()->szDriveMode[0]);
        if (!readOnly.empty()) {
            printf("Nothing was cleared: %s.\n", readOnly.c_str());
            return;
        }
        if (!input_.yes("Clearing the cluster will prevent you from recovering it in the future.  Do you want to clear it?",
                        args_.has("--yes")))
            return;
        // An unlocked write can lose data that the file system is writing at the same time.
        HFILE hWrite = 0;
        const char* pszDrive = session_.drive()->szDriveMode;
        bool locked = fnLockDrive(pszDrive, &hWrite) == 0;
        if (!locked && (!args_.has("--no-lock") ||
                        HostOpen(pszDrive, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_WRITE, &hWrite) != 0)) {
            printf("%s (it is mounted or in use; --no-lock clears all the same): nothing was cleared.\n",
                   cliErrorText(RC_LOCK_DRIVE).c_str());
            return;
        }
        ULONG rc = fnPromptClearCluster(p_, hWrite, locked ? TRUE : FALSE);
        if (locked) fnUnLockDrive(hWrite);
        else HostClose(hWrite);
        if (rc != 0) {
            printf("Error %u occurred writing data to disk.\n", rc);
            return;
        }
        show();
    }

    int cancel(bool endOfInput) {
        if (!endOfInput && r()->ulBytesRecovered > 0 &&
            !input_.yes("The data that has already been recovered will be discarded if you continue. Do you want to "
                        "continue?",
                        args_.has("--yes")))
            return -1;
        fnPromptEnd(p_, FALSE);
        if (endSignalled()) return tellStopped();
        printf("Recovery cancelled\n");
        return EXIT_FAILED;
    }

    // The end of a walk that a signal stopped, its target discarded: on standard error, in the
    // words of a stopped recovery, with the signal.
    int tellStopped() {
        std::string text = "recovery stopped: nothing was kept";
        if (r()->szRecoverFile[0]) text = cliResultText(p_, WORK_RECOVER_REST, RC_OK, true).text;
        fprintf(stderr, "vandrel: %s: %s\n", endSignalText(), text.c_str());
        return EXIT_FAILED;
    }

    // The end of a walk that wrote its target itself.
    int report() {
        const RESULT_TEXT result = cliResultText(p_, WORK_RECOVER_REST, RC_OK, false);
        // After a search no file's size tells whether all of it came back.
        if (result.end != END_TARGET_FAILED && !withFile()) {
            printf("%s bytes recovered into %s\n", fnGroupedNumber(r()->ulBytesRecovered).c_str(), r()->szRecoverFile);
            return EXIT_OK;
        }
        return tell(result);
    }

    // A failed target and a stop go to standard error, a failed request and the bytes recovered
    // to standard output.
    int tell(const RESULT_TEXT& result) {
        if (result.end == END_TARGET_FAILED || result.end == END_STOPPED)
            fprintf(stderr, "vandrel: %s\n", result.text.c_str());
        else printf("%s\n", result.text.c_str());
        return cliExitStatus(result.end);
    }

    CliSession& session_;
    const CliArgs& args_;
    PCMNDATA p_;
    std::string target_;
    Input input_;
    bool hex_;
    bool exhausted_ = false;
};

}  // namespace

int cliPromptedRecover(CliSession& session, const CliArgs& args, PFILERECORD f, const std::string& target) {
    PCMNDATA p = session.data();
    PRECOVER_DATA r = p->pRecoverData;
    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    p->pFileRecord = f;
    p->ulNumFilesSelected = 1;
    p->fWorkAction = WORK_RECOVER;
    EndSignals endSignals(session);
    VRESULT rc = fnPromptInit(p);
    if (rc == RC_OPEN_OUTPUT) throw CliFailure{cliErrorText(rc) + ": " + cliTargetFailure(target)};
    if (rc != RC_OK) throw CliFailure{std::string(session.drive()->szDriveMode) + ": " + cliErrorText(rc)};
    printf("Recovering %s\\%s\n", CliSession::shown(f->szDirName).c_str(), CliSession::shown(f->szFileName).c_str());
    return Walk(session, args, target).run();
}

int cliPromptedSearch(CliSession& session, const CliArgs& args, const std::string& target) {
    PCMNDATA p = session.data();
    EndSignals endSignals(session);
    if (VRESULT rc = fnPromptInitSearch(p); !rc.ok()) throw CliFailure{cliErrorText(rc)};
    printf("Match found for \"%s\"\n", p->pPromptData->szSearchPattern);
    return Walk(session, args, target).run();
}
