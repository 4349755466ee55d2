#include "tarvik/staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The target as given, the file the rename replaces, and the temporary file. The
// temporary name lives in a buffer of its own so that the signal handler can remove it
// without allocating; staged_temp is null whenever nothing is to be removed.
std::string given_target, final_target;
char *temp_name = nullptr;
char *volatile staged_temp = nullptr;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};

void remove_staged_temp(void)
{
    char *t = staged_temp;
    staged_temp = nullptr;
    if (t != nullptr) unlink(t);
}

void remove_and_reraise(int sig)
{
    remove_staged_temp();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_cleanup(void)
{
    atexit(remove_staged_temp);
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old;
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = remove_and_reraise;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

// Truncation as the answer writers expect it, for targets written directly.
int truncate_directly(const char *target)
{
    FILE *f = fopen(target, "w");
    if (f == nullptr) return 0;
    fclose(f);
    return 1;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int stage_output_file(const char *target)
{
    struct stat st;
    const bool exists = stat(target, &st) == 0;
    struct stat lst;
    if (!exists && lstat(target, &lst) == 0) return truncate_directly(target); // a dangling link
    if (exists && !S_ISREG(st.st_mode)) return truncate_directly(target);
    if (exists && access(target, W_OK) != 0) return 0;
    std::string real = target;
    if (exists) {
        char *r = realpath(target, nullptr);
        if (r == nullptr) return truncate_directly(target);
        real = r;
        free(r);
    }
    const std::string tmpl = folder_of(real) + "/." + base_of(real) + ".tarvik-XXXXXX";
    temp_name = (char *)malloc(tmpl.size() + 1);
    if (temp_name == nullptr) return 0;
    memcpy(temp_name, tmpl.c_str(), tmpl.size() + 1);
    install_cleanup();
    const int fd = mkstemp(temp_name);
    // A folder without room for a further file still lets a writable file be rewritten.
    if (fd < 0) return truncate_directly(target);
    staged_temp = temp_name;
    // The answer keeps the mode of the file it replaces; a new one gets the usual mode.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    const int ok = fchmod(fd, mode) == 0;
    close(fd);
    if (!ok) return 0;
    given_target = target;
    final_target = real;
    return 1;
}

const char *output_file_path(const char *target)
{
    if (target != nullptr && staged_temp != nullptr && given_target == target) return temp_name;
    return target;
}

int finish_output_file(int status)
{
    if (staged_temp == nullptr) return status;
    if (status != 0) {
        remove_staged_temp();
        return status;
    }
    // The answer reaches the disk before it replaces the previous one.
    const int fd = open(temp_name, O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || rename(temp_name, final_target.c_str()) != 0) {
        fprintf(stderr, "Cannot write the answer to %s: %s\n", given_target.c_str(), strerror(errno));
        remove_staged_temp();
        return 1;
    }
    staged_temp = nullptr;
    return 0;
}
