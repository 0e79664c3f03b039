// The executable. A later start that only hands a request to the program
// running on its display (`vellicor --board`, `--dock`, `--quit`, or no
// option) does so here, without loading Qt: the start of a Qt program costs
// tens of milliseconds before its main() runs, which would come on top of
// every freeze by command or by a desktop's key. Any other start loads the
// program itself (vellicor-program.so, kept beside the executable in the
// build and in the library folder once installed) and runs it.

#include "app/handover.h"
#include "app/requests.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VELLICOR_PROGRAM_DIR
#define VELLICOR_PROGRAM_DIR "../lib/vellicor"
#endif

namespace {

constexpr const char *kProgramFile = "vellicor-program.so";

// The folder of this executable, links resolved.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

// Hands the request over to the running program; false when none listens on
// its socket, and the program itself must run (it then starts, or finds the
// place held by a program only just starting and waits for it).
bool handedOver(int argc, char **argv, int *status)
{
    const std::optional<std::string> line = Requests::plainRequest(std::vector<std::string>(argv, argv + argc));
    const std::string display = HandOver::currentDisplay();
    if (!line || display.empty())
        return false;
    std::string why;
    const std::string folder = HandOver::runtimeDirectory(false, &why);
    if (folder.empty())
        return false;
    const HandOver::Answer answer =
        HandOver::send(HandOver::socketPath(folder, display), *line, HandOver::kAnswerMs, false, &why);
    if (answer == HandOver::Answer::NotHere)
        return false;
    *status = HandOver::exitStatus(answer);
    if (*status != 0)
        std::fprintf(stderr, "vellicor: %s\n", why.c_str());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (int status = 0; handedOver(argc, argv, &status))
        return status;
    const std::string folder = ownFolder();
    std::string errors;
    for (const std::string &dir : {folder, folder + "/" VELLICOR_PROGRAM_DIR}) {
        const std::string path = dir + "/" + kProgramFile;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // Never unloaded: the program ends with the process. Bound lazily,
        // as a program linked with its libraries is: binding all of Qt's
        // functions at once would cost the start several milliseconds.
        void *program = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!program) {
            errors += std::string("\n  ") + ::dlerror();
            continue;
        }
        using Entry = int (*)(int, char **);
        if (const auto entry = reinterpret_cast<Entry>(::dlsym(program, "vellicor_program")))
            return entry(argc, argv);
        errors += "\n  " + path + " has no entry vellicor_program";
    }
    std::fprintf(stderr, "vellicor: cannot load the program (%s) from %s or %s/%s%s\n", kProgramFile, folder.c_str(),
                 folder.c_str(), VELLICOR_PROGRAM_DIR, errors.c_str());
    return 1;
}
