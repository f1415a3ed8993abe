// vandrel: the command-line front end over the same start-up, worker and engines as the
// desktop program.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <memory>
#include <new>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/help.h"
#include "cli/verbs.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "host/drive_map.h"
#include "runner/request_runner.h"

namespace {

// A name must be entered here or in kFlags before parseArgs accepts it. Names here take a value,
// either after "=" or as the next word.
const std::set<std::string> kValueOptions = {"--drive", "--format", "--to", "--to-dir", "--sort", "--files", "--dirs", "--condition",
                                             "--report"};
const std::set<std::string> kFlags = {"--no-devices", "--hex", "--replace", "--yes", "--all", "--no-lock",
                                      "--fast", "--thorough", "--original-dirs", "--create-dirs", "--long-names", "--prompted", "--progress", "--help",
                                      "--version"};

// A word as a shell would take it back: quoted where it holds anything but plain characters.
std::string shellWord(const std::string& word) {
    // An empty word is quoted too: left bare, it would vanish from the command line.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=@,+%") ==
                             std::string::npos)
        return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Options may stand anywhere among the words. The first other word is the verb and the rest are
// positional; a lone "--" or a word with a single dash counts as such a word. Throws
// CliUsageError.
CliArgs parseArgs(int argc, char** argv) {
    CliArgs args;
    args.commandLine = "vandrel";
    for (int i = 1; i < argc; ++i) args.commandLine += " " + shellWord(argv[i]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            // Only the first "=" divides: --drive=D:=/tmp/a.img gives the name --drive and the
            // value D:=/tmp/a.img.
            size_t eq = a.find('=');
            std::string name = eq == std::string::npos ? a : a.substr(0, eq);
            if (kValueOptions.count(name)) {
                // Only --drive may be given more than once: a second --format or --to is a mistake.
                if (name != "--drive" && args.values.count(name)) throw CliUsageError{name + " is given twice"};
                // Without "=", the next word is the value whatever it looks like, and ++i keeps
                // the loop from reading it again.
                if (eq != std::string::npos) args.values.emplace(name, a.substr(eq + 1));
                else if (i + 1 < argc) args.values.emplace(name, argv[++i]);
                else throw CliUsageError{name + " needs a value"};
            } else if (kFlags.count(a)) {
                if (!args.flags.insert(a).second) throw CliUsageError{a + " is given twice"};
            } else {
                // A flag given a value, such as --hex=1, ends here as well, because kFlags is
                // searched for the whole word.
                throw CliUsageError{"unknown option " + a};
            }
        } else if (args.verb.empty()) {
            args.verb = a;
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

// The cast matters: isalpha is undefined for a negative char.
bool isDriveLetter(const std::string& s) { return s.size() == 2 && s[1] == ':' && isalpha((unsigned char)s[0]); }

DriveMapOptions mapOptions(const CliArgs& args) {
    DriveMapOptions options;
    for (auto it = args.values.lower_bound("--drive"); it != args.values.upper_bound("--drive"); ++it) {
        const std::string& mapping = it->second;
        // The length is tested first so that the indexes are in range; the shortest mapping has a
        // path of one character, as in D:=a.
        if (mapping.size() < 4 || mapping[1] != ':' || mapping[2] != '=' || !isalpha((unsigned char)mapping[0]))
            throw CliUsageError{"--drive takes X:=PATH, not " + mapping};
        // D:=/tmp/a.img becomes the letter D and the path from index 3 on, /tmp/a.img.
        options.explicitDrives.emplace_back(mapping[0], mapping.substr(3));
    }
    // drives lists every source; the other verbs name one source first.
    if (args.verb == "drives") {
        for (const std::string& s : args.positional) options.sources.push_back(s);
    } else if (!args.positional.empty() && !isDriveLetter(args.positional[0])) {
        // A first word such as C: names a drive by its letter and adds no source.
        options.sources.push_back(args.positional[0]);
    }
    options.includeDevices = !args.has("--no-devices");
    return options;
}

// A signal handler gets no argument of its own, so the runner is reached through this. It is null
// whenever there is no runner to stop.
RequestRunner* g_signalTarget = nullptr;

// The process does not end here: the stop goes to the runner, and main still does its clean-up
// once the verb returns.
void onInterrupt(int) {
    if (g_signalTarget) g_signalTarget->stop();
}

// The verb's result becomes the exit status. An unknown verb is noticed only here, with the worker
// already running, so main must catch the exception before it ends the worker.
int runVerb(CliSession& session, const CliArgs& args) {
    if (args.verb == "drives") return verbDrives(session, args);
    if (args.verb == "scan") return verbScan(session, args);
    if (args.verb == "view") return verbView(session, args);
    if (args.verb == "recover") return verbRecover(session, args);
    if (args.verb == "clear") return verbClear(session, args);
    if (args.verb == "search") return verbSearch(session, args);
    throw CliUsageError{"unknown verb " + args.verb};
}

}  // namespace

int main(int argc, char** argv) {
    CliArgs args;
    try {
        args = parseArgs(argc, argv);
    } catch (const CliUsageError& e) {
        fprintf(stderr, "vandrel: %s\n", e.message.c_str());
        return EXIT_USAGE;
    }
    // The launcher answers --version only as the sole argument; with other words beside it, the
    // option arrives here and wins over any verb.
    if (args.has("--version")) {
        printf("%s\n", cliVersion());
        return EXIT_OK;
    }
    if (args.verb == "help" || args.has("--help")) {
        // "help scan" and "scan --help" both give the topic scan; a bare "help" or "--help" gives
        // an empty one.
        const std::string topic = args.verb == "help" ? (args.positional.empty() ? "" : args.positional[0]) : args.verb;
        const char* text = cliHelp(topic);
        if (!text) {
            fprintf(stderr, "vandrel: no help on %s\n%s", topic.c_str(), cliUsage());
            return EXIT_USAGE;
        }
        fputs(text, stdout);
        return EXIT_OK;
    }
    if (args.verb.empty()) {
        fputs(cliUsage(), stderr);
        return EXIT_USAGE;
    }
    // Qt may remove arguments it recognizes from argc and argv, so they are parsed before this.
    QCoreApplication app(argc, argv);
    std::string error;
    try {
        // A malformed --drive throws from mapOptions, while a map that cannot be built returns
        // false with its reason; both end as a usage error.
        if (!HostBuildDriveMap(mapOptions(args), &error)) throw CliUsageError{error};
    } catch (const CliUsageError& e) {
        fprintf(stderr, "vandrel: %s\n", e.message.c_str());
        return EXIT_USAGE;
    }

    // Only the program's name is passed on; the verb and options stay in args.
    const char* startArgs[] = {argv[0]};
    PCMNDATA p = fnCreateCommonData(1, startArgs);
    if (!p) {
        fprintf(stderr, "vandrel: out of memory\n");
        return EXIT_FAILED;
    }
    auto runner = std::make_unique<RequestRunner>(p);
    CliSession session(runner.get());
    // The bar is drawn only when standard error is a terminal, which keeps it out of redirected
    // output.
    if (isatty(STDERR_FILENO) && args.verb == "scan") session.showProgressBar();
    p->iViewMode = VIEW_ASCII;
    fnBuildDriveList(p);

    // Set before the handler is installed: an interrupt that found null here would be swallowed
    // without effect.
    g_signalTarget = runner.get();
    signal(SIGINT, onInterrupt);
    // This status stands if the worker does not start.
    int status = EXIT_FAILED;
    if (!runner->startWorker()) {
        fprintf(stderr, "vandrel: cannot start the worker\n");
    } else {
        runner->waitReady();
        try {
            // Exceptions from a verb are caught inside this branch so that endWorker below is
            // reached after a failure too.
            status = runVerb(session, args);
            // Files where a scan could not read are not listed, nor those after the ones a scan
            // could hold.
            if (status == EXIT_OK && (!session.scanReadFailure().ok() || session.scanRanOutOfMemory()))
                status = EXIT_PARTIAL;
        } catch (const CliUsageError& e) {
            fprintf(stderr, "vandrel: %s\n", e.message.c_str());
            status = EXIT_USAGE;
        } catch (const CliFailure& e) {
            fprintf(stderr, "vandrel: %s\n", e.message.c_str());
            status = EXIT_FAILED;
        } catch (const std::bad_alloc&) {
            // Flushed first so that results already printed come out ahead of the message.
            fflush(stdout);
            fprintf(stderr, "vandrel: not enough memory to go on\n");
            status = EXIT_FAILED;
        }
        runner->endWorker();
    }
    // The default action returns before the pointer is cleared and the runner destroyed, so the
    // handler cannot reach a runner that is gone.
    signal(SIGINT, SIG_DFL);
    g_signalTarget = nullptr;
    // The order counts: the runner was built on p and the file list is freed through it, so p is
    // released last.
    runner->releaseSearch();
    runner.reset();
    fnFreeFileList(p);
    fnReleaseCommonData(p);
    fflush(stdout);
    return status;
}
